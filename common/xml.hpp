// Small RAII layer over libxml2: documents, element handles, the configuration-file layout
// and XML Schema validation.
//
// Files and uploads are parsed without network access and without loading external entities
// or DTDs. A document with a document type declaration (DOCTYPE) is refused as a whole:
// configuration files and PACTware documents carry none, and without one no entity can be
// declared, so none can be expanded. libxml2's own messages never reach the terminal; they
// become the texts of the failures below. The element order and the attribute order are kept
// as inserted.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libxml2's own names for its document and node types.
struct _xmlDoc;   // NOLINT(bugprone-reserved-identifier)
struct _xmlNode;  // NOLINT(bugprone-reserved-identifier)

namespace velmora {

// Non-owning handle to an element of an XmlDocument; valid while the document lives. The
// reading accessors of an empty handle give nothing (no name, attributes, text or children),
// so a lookup along a path of missing elements ends in an empty handle.
class XmlElement {
 public:
  XmlElement() = default;
  explicit XmlElement(_xmlNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  std::string name() const;
  std::optional<std::string> attribute(std::string_view name) const;
  // Sets (or replaces in place) an attribute; new attributes go behind the existing ones.
  void set_attribute(std::string_view name, std::string_view value);
  // Attributes as (name, value) pairs in document order.
  std::vector<std::pair<std::string, std::string>> attributes() const;
  // The text content directly inside this element (no descendants' text).
  std::string text() const;
  void set_text(std::string_view text);
  // Direct child elements in document order.
  std::vector<XmlElement> children() const;
  // The first direct child element with this name.
  XmlElement child(std::string_view name) const;
  XmlElement append_child(std::string_view name);
  // Every element below and including this one, in document order.
  std::vector<XmlElement> descendants_and_self() const;
  int line() const;
  _xmlNode* raw() const { return node_; }

 private:
  _xmlNode* node_ = nullptr;
};

class XmlDocument {
 public:
  XmlDocument();  // empty document without a root
  ~XmlDocument();
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;

  // Parses a file. Missing file: FileNotFoundError; not readable: PermissionError; not a
  // regular file or larger than kMaxXmlFileBytes: IoError (common/files.hpp); not
  // well-formed or with a DOCTYPE: XmlSyntaxError with the parser's message.
  static XmlDocument parse_file(const std::filesystem::path& path);
  // Parses text held in memory (an upload, a decoded project document): XmlSyntaxError.
  static XmlDocument parse_string(std::string_view text);
  // A new document with a root element of this name.
  static XmlDocument with_root(std::string_view root_name);

  XmlElement root() const;
  // Serialises the document as libxml2 writes it, with the encoding in the declaration.
  std::string serialize(const char* encoding = "UTF-8") const;
  _xmlDoc* raw() const { return doc_; }

 private:
  explicit XmlDocument(_xmlDoc* doc) : doc_(doc) {}
  _xmlDoc* doc_ = nullptr;
};

// The layout of every configuration file the program writes: declaration
// `<?xml version="1.0" ?>`, four blanks per nesting level, one element per line, text-only
// elements on one line, empty elements self-closed, attributes in insertion order, the four
// entities &amp; &lt; &gt; &quot;, a line feed after every line.
std::string prettify_an_xml(const XmlElement& root);

// The one escape for text written into markup by hand (configuration files, projects, HTML
// pages): & < > and " always become entities, so the result may stand in element text and in
// a double-quoted attribute value.
enum class MarkupEscape {
  Xml,
  // As Xml, and line feed, carriage return and tab as character references: an attribute value
  // that keeps them (XML turns them into blanks when it reads the value).
  XmlAttributeExact,
  // As Xml, and ' as &#x27;: also safe in single-quoted HTML attributes.
  Html,
};
void escape_markup_into(std::string& out, std::string_view text, MarkupEscape kind = MarkupEscape::Xml);
std::string escape_markup(std::string_view text, MarkupEscape kind = MarkupEscape::Xml);

// A compiled XML schema, safe to share read-only between threads.
class XmlSchema {
 public:
  // Reads and compiles a schema file. Unreadable file: IoError; invalid schema (a DOCTYPE
  // included): SchemaError.
  static std::shared_ptr<const XmlSchema> load(const std::filesystem::path& xsd_path);
  // The compiled schema for this path, compiled once per process and then shared.
  static std::shared_ptr<const XmlSchema> cached(const std::filesystem::path& xsd_path);
  ~XmlSchema();

  // Validates a file. A file that cannot be read at all (missing, refused, not a regular file,
  // larger than kMaxXmlFileBytes): IoError; malformed XML, a DOCTYPE or any violation:
  // SchemaError with the parser's or the validator's message (line number included).
  void validate_file(const std::filesystem::path& xml_path) const;
  // Validates a parsed document: SchemaError on any violation.
  void validate(const XmlDocument& doc) const;

 private:
  XmlSchema() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Once per process, before threads use libxml2.
void xml_init();

}  // namespace velmora

/*
 * Parses, edits, writes and schema-checks XML with libxml2. Text reaches parse_memory, which
 * applies the shape check, feeds the parser in chunks and ends the parse at a DOCTYPE; its callers
 * turn the error text into an XmlSyntaxError or SchemaError. During a parse, a schema compilation
 * or a validation, an XmlErrorScope gathers libxml2's reports through a thread-local pointer.
 * XmlDocument owns the tree while XmlElement only points into it, so an element must not be used
 * once its document is gone. XmlSchema holds a compiled schema, and cached() shares one per path.
 */
#include "common/xml.hpp"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/xml_guard.hpp"
#include "common/xml_shape.hpp"

namespace velmora {

namespace {

// libxml2 needs a closing NUL, which a view may lack, so the text is copied into the caller's
// buffer. The pointer holds only until that buffer changes or goes; two texts in one call need two
// buffers, as in set_attribute.
const xmlChar* x(std::string_view s, std::string& buffer) {
  buffer.assign(s);
  return reinterpret_cast<const xmlChar*>(buffer.c_str());
}
// A null pointer becomes an empty text.
std::string s(const xmlChar* v) { return v ? reinterpret_cast<const char*>(v) : ""; }

// Nothing is ever loaded through libxml2's URL machinery: files are read by us and parsed
// from memory, so any external entity or DTD reference is refused here.
xmlParserInputPtr refuse_external_entity(const char* url, const char*, xmlParserCtxtPtr ctxt) {
  (void)ctxt;
  (void)url;
  // Without an input, libxml2 treats the entity as one that cannot be loaded.
  return nullptr;
}

// The scope collecting libxml2's reports on this thread, innermost first.
thread_local detail::XmlErrorScope* current_scope = nullptr;

// Reports go to the innermost scope of this thread and are dropped when none is open.
void on_structured_error(void*, xmlErrorPtr error) {
  if (current_scope) current_scope->add(error);
}

void on_generic_error(void*, const char* format, ...) {
  if (!current_scope) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(buffer, sizeof buffer, format, args);  // a longer message is cut at the end
  va_end(args);
  current_scope->add(std::string(buffer));
}

// SAX handler of the document type declaration: the parse ends here, before the internal
// subset with its entity declarations is read.
void on_doctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto ctxt = static_cast<xmlParserCtxtPtr>(context);
  // The line is recorded for failure(), which names the DOCTYPE ahead of any other report.
  if (current_scope) current_scope->refuse_doctype(xmlSAX2GetLineNumber(ctxt));
  xmlStopParser(ctxt);
}

// libxml2 messages may quote names and values from the document: long ones are shortened.
constexpr std::size_t kMaxMessageLength = 300;

// libxml2 ends its messages with a line break, so trailing breaks and blanks go before the length
// is measured. A message of 350 bytes then becomes its first 300 and "...", 303 in all.
std::string trim_message(const char* message) {
  std::string m = message ? message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  if (m.size() > kMaxMessageLength) {
    m.resize(kMaxMessageLength);
    m += "...";
  }
  return m;
}

// A schema, or a file read for validation, that cannot be read at all is an I/O error.
std::string read_for_validation(const std::filesystem::path& path) {
  // Missing and refused files are rethrown as IoError, so callers of the schema functions meet one
  // kind of failure for an unreadable file.
  try {
    return read_input_file(path, kMaxXmlFileBytes);
  } catch (const FileNotFoundError& e) {
    throw IoError(e.what());
  } catch (const PermissionError& e) {
    throw IoError(e.what());
  }
}

// Hands the text to the parser in chunks. A document given to libxml2 whole is refused once
// more than 10 MB of it lie behind the parser ("Huge input lookup"); chunked input is
// released as it is consumed, so large projects parse like small files.
struct ChunkReader {
  // Only a view: the text must outlive the parse.
  std::string_view text;
  size_t pos = 0;
};

// Returning 0 tells libxml2 that the input is over. For a text of 10000 bytes and a length of
// 4000, the calls give 4000, 4000, 2000 and 0.
int read_chunk(void* context, char* buffer, int length) {
  auto* reader = static_cast<ChunkReader*>(context);
  size_t n = std::min(static_cast<size_t>(length), reader->text.size() - reader->pos);
  std::memcpy(buffer, reader->text.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

// The reader lives on the stack of parse_memory, so there is nothing to release.
int close_chunks(void*) { return 0; }

// The parsed document, or none with the reason in `error`.
xmlDocPtr parse_memory(std::string_view text, std::string* error) {
  // The check works on the raw text, before libxml2 has built anything from it.
  if (auto refusal = detail::xml_shape_refusal(text)) {
    *error = std::move(*refusal);
    return nullptr;
  }
  xml_init();
  // Opened before the parser context exists, so reports from its creation are caught too.
  detail::XmlErrorScope scope;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> owner(ctxt, xmlFreeParserCtxt);
  xmlCtxtUseOptions(ctxt, detail::kXmlParseOptions);
  // Must come before the read: with the default handler the parser would go on into the internal
  // subset.
  scope.guard(ctxt);
  ChunkReader reader{text};
  xmlDocPtr doc = xmlCtxtReadIO(ctxt, read_chunk, close_chunks, &reader, nullptr, nullptr, detail::kXmlParseOptions);
  // A tree alone does not prove success, as libxml2 can leave a partial one behind after a
  // failure. Such a tree is freed here; a good one passes to the caller, who must free it.
  if (!doc || !ctxt->wellFormed || scope.doctype_refused()) {
    *error = scope.failure(ctxt);
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

// The schema calls hand over their scope as user data, so this needs no thread-local pointer.
void collect_error(void* userdata, xmlErrorPtr e) {
  static_cast<detail::XmlErrorScope*>(userdata)->add(e);
}

}  // namespace

// Runs once per process, however many threads call it. The entity loader is a process-wide setting
// of libxml2, so the refusal covers each later parse.
void xml_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external_entity);
  });
}

// ---- libxml2's reports -----------------------------------------------------------------------

namespace detail {

// The handlers found here are saved and put back by the destructor, so scopes can nest and another
// user of libxml2 on this thread gets its own handlers back.
XmlErrorScope::XmlErrorScope()
    : outer_(current_scope),
      previous_structured_(xmlStructuredError),
      previous_structured_context_(xmlStructuredErrorContext),
      previous_generic_(xmlGenericError),
      previous_generic_context_(xmlGenericErrorContext) {
  current_scope = this;
  // Both handlers are per thread in libxml2.
  xmlSetStructuredErrorFunc(nullptr, on_structured_error);
  xmlSetGenericErrorFunc(nullptr, on_generic_error);
}

// Scopes must end in the reverse order of their creation, else current_scope would point to one
// that is gone.
XmlErrorScope::~XmlErrorScope() {
  xmlSetStructuredErrorFunc(previous_structured_context_, previous_structured_);
  xmlSetGenericErrorFunc(previous_generic_context_, previous_generic_);
  current_scope = outer_;
}

void XmlErrorScope::guard(xmlParserCtxtPtr ctxt) {
  ctxt->sax->internalSubset = on_doctype;
  ctxt->sax->serror = on_structured_error;
  // libxml2 uses the structured handler of a SAX table only when the table carries this mark.
  ctxt->sax->initialized = XML_SAX2_MAGIC;
}

void XmlErrorScope::add(const xmlError* error) { add(xml_error_text(error)); }

void XmlErrorScope::add(std::string message) {
  // A damaged document can raise one error per line; the first few tell the story.
  if (messages_.size() < 20) messages_.push_back(std::move(message));
}

// Looks for a cause in falling order of use to the reader: the refused DOCTYPE, the first
// collected report, the parser's own last error, and a fixed text when there is none of these.
std::string XmlErrorScope::failure(const xmlParserCtxt* ctxt) const {
  if (doctype_refused())
    return "document type declarations (DOCTYPE) are not accepted, line " + std::to_string(doctype_line_);
  // The first report names the cause; later ones often follow from it.
  if (!messages_.empty()) return messages_.front();
  if (ctxt && ctxt->lastError.code != XML_ERR_OK) return xml_error_text(&ctxt->lastError);
  return "not well-formed";
}

// Empty when nothing was reported; validate() then puts its own text in place.
std::string XmlErrorScope::messages() const {
  std::string out;
  for (const auto& m : messages_) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

std::string xml_error_text(const xmlError* e) {
  if (!e) return "unknown XML error";
  std::string text = trim_message(e->message);
  if (e->line > 0) text += ", line " + std::to_string(e->line);
  if (e->int2 > 0) text += ", column " + std::to_string(e->int2);
  return text;
}

}  // namespace detail

// ---- XmlElement ------------------------------------------------------------------------------

std::string XmlElement::name() const { return node_ ? s(node_->name) : std::string(); }

// An attribute that is present but empty gives an empty text, a missing one nullopt. libxml2
// returns a fresh copy, which must be released with xmlFree.
std::optional<std::string> XmlElement::attribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  std::string buf;
  xmlChar* v = xmlGetNoNsProp(node_, x(name, buf));
  if (!v) return std::nullopt;
  std::string out = s(v);
  xmlFree(v);
  return out;
}

// Replaces the value of an existing attribute. The value goes in as plain text, without the
// escaping that set_text needs. Unlike the reading methods, this needs an element that is not
// empty.
void XmlElement::set_attribute(std::string_view name, std::string_view value) {
  std::string b1, b2;
  xmlSetProp(node_, x(name, b1), x(value, b2));
}

std::vector<std::pair<std::string, std::string>> XmlElement::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!node_) return out;
  for (xmlAttrPtr a = node_->properties; a; a = a->next) {
    // The 1 has entity references replaced by their text. An empty value may come back as null,
    // which s() turns into an empty text.
    xmlChar* v = xmlNodeListGetString(node_->doc, a->children, 1);
    out.emplace_back(s(a->name), s(v));
    if (v) xmlFree(v);
  }
  return out;
}

// Joins the element's direct text only: for <a>x<b>y</b>z</a> it gives "xz".
std::string XmlElement::text() const {
  std::string out;
  if (!node_) return out;
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) out += s(c->content);
  return out;
}

// xmlNodeSetContent reads entity references in its input, so a raw "&" would be misread. "a & b"
// is passed as "a &amp; b" and stored as "a & b" again. The new content replaces all children,
// child elements included, so handles to those become invalid.
void XmlElement::set_text(std::string_view text) {
  std::string buf;
  xmlChar* escaped = xmlEncodeSpecialChars(node_->doc, x(text, buf));
  xmlNodeSetContent(node_, escaped);
  xmlFree(escaped);
}

std::vector<XmlElement> XmlElement::children() const {
  std::vector<XmlElement> out;
  if (!node_) return out;
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.emplace_back(c);
  return out;
}

// The first child of that name, compared without a namespace prefix. With no match the result is
// an empty element, whose reading methods give empty results, so calls such as
// child("a").child("b").text() need no check between them.
XmlElement XmlElement::child(std::string_view name) const {
  if (!node_) return XmlElement();
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && s(c->name) == name) return XmlElement(c);
  return XmlElement();
}

// With no namespace given, libxml2 lets the new element inherit that of its parent.
XmlElement XmlElement::append_child(std::string_view name) {
  std::string buf;
  return XmlElement(xmlNewChild(node_, nullptr, x(name, buf), nullptr));
}

// Document order, with a stack of its own instead of recursion, so deep nesting does not use up
// the call stack.
std::vector<XmlElement> XmlElement::descendants_and_self() const {
  std::vector<XmlElement> out;
  if (!node_) return out;
  std::vector<xmlNodePtr> stack{node_};
  while (!stack.empty()) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    out.emplace_back(n);
    std::vector<xmlNodePtr> kids;
    for (xmlNodePtr c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) kids.push_back(c);
    // Pushed in reverse so that the first child is taken next: a root a with the children b
    // (holding c) and d gives a, b, c, d.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

int XmlElement::line() const { return static_cast<int>(xmlGetLineNo(node_)); }

// ---- XmlDocument -----------------------------------------------------------------------------

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() {
  if (doc_) xmlFreeDoc(doc_);
}
// The source is left without a document, so the tree is freed once only.
XmlDocument::XmlDocument(XmlDocument&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
  if (this != &other) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = other.doc_;
    other.doc_ = nullptr;
  }
  return *this;
}

XmlDocument XmlDocument::parse_file(const std::filesystem::path& path) {
  std::string content = read_input_file(path, kMaxXmlFileBytes);
  std::string error;
  xmlDocPtr doc = parse_memory(content, &error);
  // The path goes in front here; parse_string has none to name.
  if (!doc) throw XmlSyntaxError(path.string() + ": " + error);
  return XmlDocument(doc);
}

XmlDocument XmlDocument::parse_string(std::string_view text) {
  std::string error;
  xmlDocPtr doc = parse_memory(text, &error);
  if (!doc) throw XmlSyntaxError(error);
  return XmlDocument(doc);
}

XmlDocument XmlDocument::with_root(std::string_view root_name) {
  // Needed here too, since a program may build a document before it has parsed one.
  xml_init();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  std::string buf;
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, x(root_name, buf), nullptr);
  // From here on the document owns the root and frees it.
  xmlDocSetRootElement(doc, root);
  return XmlDocument(doc);
}

XmlElement XmlDocument::root() const { return XmlElement(doc_ ? xmlDocGetRootElement(doc_) : nullptr); }

std::string XmlDocument::serialize(const char* encoding) const {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, encoding, 1);
  // Built from the byte count, because an encoding such as UTF-16 puts zero bytes into the output.
  std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return out;
}

// ---- prettify_an_xml -------------------------------------------------------------------------

void escape_markup_into(std::string& out, std::string_view text, MarkupEscape kind) {
  // An XML reader turns a raw line break or tab in an attribute into a blank. The exact kind
  // writes them as character references, so "a\nb" becomes "a&#10;b" and reads back unchanged.
  bool exact = kind == MarkupEscape::XmlAttributeExact;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += kind == MarkupEscape::Html ? "&#x27;" : "'"; break;
      case '\n': out += exact ? "&#10;" : "\n"; break;
      case '\r': out += exact ? "&#13;" : "\r"; break;
      case '\t': out += exact ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
}

std::string escape_markup(std::string_view text, MarkupEscape kind) {
  std::string out;
  // An eighth of headroom, 900 bytes for a text of 800, spares most texts a second allocation.
  out.reserve(text.size() + text.size() / 8);
  escape_markup_into(out, text, kind);
  return out;
}

namespace {

// Four blanks of indent per level, one recursive call per child. An element with child elements is
// written without its own text, which in an indented file is usually only white space.
void write_element(std::string& out, const XmlElement& e, int level) {
  std::string indent(static_cast<size_t>(level) * 4, ' ');
  out += indent + "<" + e.name();
  for (const auto& [name, value] : e.attributes()) {
    out += " " + name + "=\"";
    escape_markup_into(out, value);
    out += "\"";
  }
  auto kids = e.children();
  if (!kids.empty()) {
    out += ">\n";
    for (const auto& k : kids) write_element(out, k, level + 1);
    out += indent + "</" + e.name() + ">\n";
    return;
  }
  std::string text = e.text();
  if (text.empty()) {
    out += "/>\n";
    return;
  }
  // Text stays on one line with its tags, since added breaks or indentation would become part of
  // it.
  out += ">";
  escape_markup_into(out, text);
  out += "</" + e.name() + ">\n";
}

}  // namespace

std::string prettify_an_xml(const XmlElement& root) {
  // No encoding is named, so readers assume UTF-8, which is how libxml2 holds its texts.
  std::string out = "<?xml version=\"1.0\" ?>\n";
  write_element(out, root, 0);
  return out;
}

// ---- XmlSchema -------------------------------------------------------------------------------

struct XmlSchema::Impl {
  // The compiled schema points into its document, which therefore lives as long.
  xmlDocPtr document = nullptr;
  xmlSchemaPtr schema = nullptr;
  ~Impl() {
    // The schema goes first because it still points into the document.
    if (schema) xmlSchemaFree(schema);
    if (document) xmlFreeDoc(document);
  }
};

XmlSchema::~XmlSchema() = default;

std::shared_ptr<const XmlSchema> XmlSchema::load(const std::filesystem::path& xsd_path) {
  xml_init();
  std::string content = read_for_validation(xsd_path);
  // The schema document is parsed like any other input, then compiled from the tree.
  auto impl = std::make_unique<Impl>();
  std::string error;
  impl->document = parse_memory(content, &error);
  if (!impl->document) throw SchemaError("invalid schema " + xsd_path.string() + ": " + error);
  // A second scope for the compilation: the one in parse_memory has ended with the parse. When a
  // step below throws, impl frees the document.
  detail::XmlErrorScope scope;
  xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewDocParserCtxt(impl->document);
  if (!pctxt) throw std::bad_alloc();
  xmlSchemaSetParserStructuredErrors(pctxt, collect_error, &scope);
  impl->schema = xmlSchemaParse(pctxt);
  xmlSchemaFreeParserCtxt(pctxt);
  if (!impl->schema) throw SchemaError("invalid schema " + xsd_path.string() + ": " + scope.messages());
  std::shared_ptr<XmlSchema> out(new XmlSchema());
  out->impl_ = std::move(impl);
  return out;
}

// The lock is held while loading, so threads that ask for the same schema together compile it
// once. A failed load throws before the entry is made, and the next call tries again. A schema
// file changed later is not read anew.
std::shared_ptr<const XmlSchema> XmlSchema::cached(const std::filesystem::path& xsd_path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const XmlSchema>> cache;
  std::lock_guard lock(mutex);
  // Only the spelling of the path is normalised: "a/../x.xsd" and "x.xsd" share an entry, while a
  // symbolic link gets its own.
  auto key = xsd_path.lexically_normal().string();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  auto schema = load(xsd_path);
  cache.emplace(key, schema);
  return schema;
}

void XmlSchema::validate(const XmlDocument& doc) const {
  detail::XmlErrorScope scope;
  // Each call has its own validation context, and the compiled schema is only read, so one schema
  // can serve many calls.
  xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(impl_->schema);
  if (!vctxt) throw std::bad_alloc();
  xmlSchemaSetValidStructuredErrors(vctxt, collect_error, &scope);
  int rc = xmlSchemaValidateDoc(vctxt, doc.raw());
  xmlSchemaFreeValidCtxt(vctxt);
  // Zero means valid, a positive code an invalid document and a negative one an internal error;
  // both of the latter are refused.
  if (rc != 0) {
    std::string messages = scope.messages();
    throw SchemaError(messages.empty() ? "validation failed" : messages);
  }
}

// Text that is not well-formed counts as a failed validation, so it becomes a SchemaError; a file
// that cannot be read is an IoError.
void XmlSchema::validate_file(const std::filesystem::path& xml_path) const {
  std::string content = read_for_validation(xml_path);
  XmlDocument doc;
  try {
    doc = XmlDocument::parse_string(content);
  } catch (const XmlSyntaxError& e) {
    throw SchemaError(e.what());
  }
  validate(doc);
}

}  // namespace velmora

#include "common/xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/errors.hpp"
#include "common/util.hpp"

namespace velmora {

namespace {

const xmlChar* x(std::string_view s, std::string& buffer) {
  buffer.assign(s);
  return reinterpret_cast<const xmlChar*>(buffer.c_str());
}
std::string s(const xmlChar* v) { return v ? reinterpret_cast<const char*>(v) : ""; }

// Nothing is ever loaded through libxml2's URL machinery: files are read by us and parsed
// from memory, so any external entity or DTD reference is refused here.
xmlParserInputPtr refuse_external_entity(const char* url, const char*, xmlParserCtxtPtr ctxt) {
  (void)ctxt;
  (void)url;
  return nullptr;
}

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// A schema, or a file read for validation, that cannot be read at all is an I/O error;
// otherwise a missing or refused file keeps its own kind.
std::string read_whole_file(const std::filesystem::path& path, bool for_schema) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (for_schema) throw IoError(std::string(std::strerror(err)) + ": '" + path.string() + "'");
    throw_os_error(err, path);
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw IoError("Is a directory: '" + path.string() + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string trim_message(const char* message) {
  std::string m = message ? message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

std::string error_text(const xmlError* e) {
  if (!e) return "unknown XML error";
  std::string text = trim_message(e->message);
  if (e->line > 0) text += ", line " + std::to_string(e->line);
  if (e->int2 > 0) text += ", column " + std::to_string(e->int2);
  return text;
}

// Hands the text to the parser in chunks. A document given to libxml2 whole is refused once
// more than 10 MB of it lie behind the parser ("Huge input lookup"); chunked input is
// released as it is consumed, so large projects parse like small files.
struct ChunkReader {
  std::string_view text;
  size_t pos = 0;
};

int read_chunk(void* context, char* buffer, int length) {
  auto* reader = static_cast<ChunkReader*>(context);
  size_t n = std::min(static_cast<size_t>(length), reader->text.size() - reader->pos);
  std::memcpy(buffer, reader->text.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

int close_chunks(void*) { return 0; }

xmlDocPtr parse_memory(std::string_view text, std::string* error) {
  xml_init();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  ChunkReader reader{text};
  xmlDocPtr doc = xmlCtxtReadIO(ctxt, read_chunk, close_chunks, &reader, nullptr, nullptr, kParseOptions);
  if (!doc || !ctxt->wellFormed) {
    *error = error_text(xmlCtxtGetLastError(ctxt));
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
}

void collect_error(void* userdata, xmlErrorPtr e) {
  auto* messages = static_cast<std::vector<std::string>*>(userdata);
  messages->push_back(error_text(e));
}

std::string join(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

}  // namespace

void xml_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external_entity);
  });
}

// ---- XmlElement ------------------------------------------------------------------------------

std::string XmlElement::name() const { return node_ ? s(node_->name) : std::string(); }

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  std::string buf;
  xmlChar* v = xmlGetNoNsProp(node_, x(name, buf));
  if (!v) return std::nullopt;
  std::string out = s(v);
  xmlFree(v);
  return out;
}

void XmlElement::set_attribute(std::string_view name, std::string_view value) {
  std::string b1, b2;
  xmlSetProp(node_, x(name, b1), x(value, b2));
}

std::vector<std::pair<std::string, std::string>> XmlElement::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!node_) return out;
  for (xmlAttrPtr a = node_->properties; a; a = a->next) {
    xmlChar* v = xmlNodeListGetString(node_->doc, a->children, 1);
    out.emplace_back(s(a->name), s(v));
    if (v) xmlFree(v);
  }
  return out;
}

std::string XmlElement::text() const {
  std::string out;
  if (!node_) return out;
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) out += s(c->content);
  return out;
}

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

XmlElement XmlElement::child(std::string_view name) const {
  if (!node_) return XmlElement();
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && s(c->name) == name) return XmlElement(c);
  return XmlElement();
}

XmlElement XmlElement::append_child(std::string_view name) {
  std::string buf;
  return XmlElement(xmlNewChild(node_, nullptr, x(name, buf), nullptr));
}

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
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

int XmlElement::line() const { return static_cast<int>(xmlGetLineNo(node_)); }

// ---- XmlDocument -----------------------------------------------------------------------------

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() {
  if (doc_) xmlFreeDoc(doc_);
}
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
  std::string content = read_whole_file(path, false);
  std::string error;
  xmlDocPtr doc = parse_memory(content, &error);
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
  xml_init();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  std::string buf;
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, x(root_name, buf), nullptr);
  xmlDocSetRootElement(doc, root);
  return XmlDocument(doc);
}

XmlElement XmlDocument::root() const { return XmlElement(doc_ ? xmlDocGetRootElement(doc_) : nullptr); }

std::string XmlDocument::serialize(const char* encoding) const {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, encoding, 1);
  std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return out;
}

// ---- prettify_an_xml -------------------------------------------------------------------------

namespace {

void escape_into(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void write_element(std::string& out, const XmlElement& e, int level) {
  std::string indent(static_cast<size_t>(level) * 4, ' ');
  out += indent + "<" + e.name();
  for (const auto& [name, value] : e.attributes()) {
    out += " " + name + "=\"";
    escape_into(out, value);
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
  out += ">";
  escape_into(out, text);
  out += "</" + e.name() + ">\n";
}

}  // namespace

std::string prettify_an_xml(const XmlElement& root) {
  std::string out = "<?xml version=\"1.0\" ?>\n";
  write_element(out, root, 0);
  return out;
}

// ---- XmlSchema -------------------------------------------------------------------------------

struct XmlSchema::Impl {
  xmlSchemaPtr schema = nullptr;
  ~Impl() {
    if (schema) xmlSchemaFree(schema);
  }
};

XmlSchema::~XmlSchema() = default;

std::shared_ptr<const XmlSchema> XmlSchema::load(const std::filesystem::path& xsd_path) {
  xml_init();
  std::string content = read_whole_file(xsd_path, true);
  std::vector<std::string> messages;
  xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewMemParserCtxt(content.data(), static_cast<int>(content.size()));
  if (!pctxt) throw SchemaError("cannot read schema " + xsd_path.string());
  xmlSchemaSetParserStructuredErrors(pctxt, collect_error, &messages);
  xmlSchemaPtr schema = xmlSchemaParse(pctxt);
  xmlSchemaFreeParserCtxt(pctxt);
  if (!schema) throw SchemaError("invalid schema " + xsd_path.string() + ": " + join(messages));
  std::shared_ptr<XmlSchema> out(new XmlSchema());
  out->impl_ = std::make_unique<Impl>();
  out->impl_->schema = schema;
  return out;
}

std::shared_ptr<const XmlSchema> XmlSchema::cached(const std::filesystem::path& xsd_path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const XmlSchema>> cache;
  std::lock_guard lock(mutex);
  auto key = xsd_path.lexically_normal().string();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  auto schema = load(xsd_path);
  cache.emplace(key, schema);
  return schema;
}

void XmlSchema::validate(const XmlDocument& doc) const {
  std::vector<std::string> messages;
  xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(impl_->schema);
  if (!vctxt) throw std::bad_alloc();
  xmlSchemaSetValidStructuredErrors(vctxt, collect_error, &messages);
  int rc = xmlSchemaValidateDoc(vctxt, doc.raw());
  xmlSchemaFreeValidCtxt(vctxt);
  if (rc != 0) {
    if (messages.empty()) messages.push_back("validation failed");
    throw SchemaError(join(messages));
  }
}

void XmlSchema::validate_file(const std::filesystem::path& xml_path) const {
  std::string content = read_whole_file(xml_path, true);
  XmlDocument doc;
  try {
    doc = XmlDocument::parse_string(content);
  } catch (const XmlSyntaxError& e) {
    throw SchemaError(e.what());
  }
  validate(doc);
}

}  // namespace velmora

#include "pactware_converter/extraction.hpp"

#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <limits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/util.hpp"
#include "common/xml_guard.hpp"
#include "common/xml_shape.hpp"

namespace velmora::pactware {

namespace fs = std::filesystem;

namespace {

std::string str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

bool is_element(xmlNodePtr node, const char* ns, const char* local) {
  return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), local) == 0;
}

xmlNodePtr first_child(xmlNodePtr parent, const char* ns, const char* local) {
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
    if (is_element(c, ns, local)) return c;
  return nullptr;
}

// Drops one character (one UTF-8 sequence) from the front of a text.
std::string without_first_character(const std::string& text) {
  if (text.empty()) return text;
  size_t n = 1;
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0xF0) n = 4;
  else if (lead >= 0xE0) n = 3;
  else if (lead >= 0xC0) n = 2;
  return text.substr(std::min(n, text.size()));
}

// A document held as text whose own declaration may name another encoding (the decoded
// stream says UTF-16, the bytes we hold are UTF-8): parse it without its declaration.
XmlDocument parse_text_without_declaration(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && text.substr(start, 5) == "<?xml") {
    size_t end = text.find("?>", start);
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return XmlDocument::parse_string(text);
}

}  // namespace

// ---- Base64 and UTF-16 -----------------------------------------------------------------------

std::vector<unsigned char> decode_base64(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3 + 3);
  int quad_pos = 0;
  int pads = 0;
  unsigned left = 0;
  size_t data_chars = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      // Padding ends the text once it completes a group; stray equals signs are skipped.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    int v = table[c];
    if (v < 0) continue;
    ++data_chars;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = static_cast<unsigned>(v);
        quad_pos = 1;
        break;
      case 1:
        out.push_back(static_cast<unsigned char>((left << 2) | (static_cast<unsigned>(v) >> 4)));
        left = static_cast<unsigned>(v) & 0x0F;
        quad_pos = 2;
        break;
      case 2:
        out.push_back(static_cast<unsigned char>((left << 4) | (static_cast<unsigned>(v) >> 2)));
        left = static_cast<unsigned>(v) & 0x03;
        quad_pos = 3;
        break;
      default:
        out.push_back(static_cast<unsigned char>((left << 6) | static_cast<unsigned>(v)));
        quad_pos = 0;
        break;
    }
  }
  if (quad_pos == 1)
    throw ValueError("Invalid Base64 text: " + std::to_string(data_chars) +
                     " data characters cannot be one more than a multiple of 4");
  if (quad_pos != 0) throw ValueError("Invalid Base64 text: incorrect padding");
  return out;
}

std::string decode_utf16(const std::vector<unsigned char>& bytes) {
  const char* from = "UTF-16LE";
  bool big_endian = false;
  size_t offset = 0;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    offset = 2;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    from = "UTF-16BE";
    big_endian = true;
    offset = 2;
  }
  if ((bytes.size() - offset) % 2 != 0)
    throw ValueError("odd number of bytes (" + std::to_string(bytes.size()) + "), the last one is half a code unit");
  auto unit_at = [&](size_t at) {
    return big_endian ? (bytes[at] << 8 | bytes[at + 1]) : (bytes[at + 1] << 8 | bytes[at]);
  };
  // Why the code unit at `at` is no character: a surrogate without its partner.
  auto lone_surrogate = [&](size_t at) {
    int unit = unit_at(at);
    if (unit >= 0xDC00)
      return ValueError(fmt::format("low surrogate 0x{:04X} at byte {} follows no high surrogate", unit, at));
    if (at + 2 >= bytes.size())
      return ValueError(
          fmt::format("high surrogate 0x{:04X} at byte {} ends the stream without its low surrogate", unit, at));
    return ValueError(fmt::format("high surrogate 0x{:04X} at byte {} is not followed by a low surrogate", unit, at));
  };

  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
    throw ValueError(std::string("UTF-16 decoder not available: ") + std::strerror(errno));
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  std::string out;
  out.resize((bytes.size() - offset) * 3 / 2 + 16);
  char* in_ptr = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes.data())) + offset;
  size_t in_left = bytes.size() - offset;
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(out_ptr - out.data());
      out.resize(out.size() * 2 + in_left * 2 + 16);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
    } else if (errno == EILSEQ || errno == EINVAL) {
      // A surrogate without its partner, or the stream ends inside a pair: the stream is
      // damaged, and what it says cannot be trusted.
      throw lone_surrogate(static_cast<size_t>(reinterpret_cast<unsigned char*>(in_ptr) - bytes.data()));
    } else {
      throw ValueError(std::string("UTF-16 data stream cannot be decoded: ") + std::strerror(errno));
    }
  }
  out.resize(static_cast<size_t>(out_ptr - out.data()));
  return out;
}

// ---- Project containers ----------------------------------------------------------------------

namespace {

// A .pw5 project is a database from outside. Beyond opening it read-only, its connection
// follows SQLite's advice for such files: defensive mode (nothing can corrupt the file
// through the connection), schema objects may call no function with side effects, no value
// longer than a project may be, and every statement stops once the time limit for reading the
// project is spent (an endlessly recursive query, a huge generated value).
class Pw5Limits {
 public:
  Pw5Limits(SQLite::Database& db, std::chrono::milliseconds time_limit)
      : handle_(db.getHandle()), deadline_(std::chrono::steady_clock::now() + time_limit) {
    sqlite3_db_config(handle_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(handle_, SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min<std::uintmax_t>(kMaxProjectFileBytes, std::numeric_limits<int>::max())));
    sqlite3_progress_handler(handle_, kInstructionsPerCheck, &Pw5Limits::check, this);
  }
  ~Pw5Limits() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }
  Pw5Limits(const Pw5Limits&) = delete;
  Pw5Limits& operator=(const Pw5Limits&) = delete;
  bool expired() const { return expired_; }

 private:
  static constexpr int kInstructionsPerCheck = 10000;
  static int check(void* self) {
    auto* limits = static_cast<Pw5Limits*>(self);
    if (std::chrono::steady_clock::now() >= limits->deadline_) limits->expired_ = true;
    return limits->expired_ ? 1 : 0;
  }
  sqlite3* handle_;
  std::chrono::steady_clock::time_point deadline_;
  bool expired_ = false;
};

// The rows of a project's DATANODE table in table order, with their DATA values read through
// SQLite's incremental blob I/O: a condition reads only the bytes it needs, so a project whose
// other devices hold hundreds of megabytes costs no more memory than its own device's data.
// Conditions keep the meaning of SQL LIKE (ASCII letters in any case, "_" one character, "%"
// any), which SQLite itself evaluates on the few values that could match.
class Pw5Rows {
 public:
  explicit Pw5Rows(SQLite::Database& db) : db_(db) {
    SQLite::Statement encoding(db_, "PRAGMA encoding");
    utf8_ = encoding.executeStep() && encoding.getColumn(0).getString() == "UTF-8";
  }

  // One DATA value of one row.
  class Value {
   public:
    // DATA LIKE pattern, for a pattern without "%".
    bool like(const std::string& pattern) {
      if (!handle_) return sql_like(pattern);
      // "_" stands for one character of up to four bytes.
      auto wildcards = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '_'));
      if (size_ < pattern.size() || size_ > pattern.size() + 3 * wildcards) return false;
      return owner_.like(read(0, size_), blob_, pattern);
    }
    // DATA LIKE prefix || '%', for a prefix of ASCII letters and digits.
    bool starts_like(const std::string& prefix) {
      if (!handle_) return sql_like(prefix + "%");
      if (size_ < prefix.size()) return false;
      auto head = read(0, prefix.size());
      return std::equal(head.begin(), head.end(), prefix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
    }

   private:
    friend class Pw5Rows;
    Value(Pw5Rows& owner, sqlite3_int64 rowid, sqlite3_blob* handle, bool blob)
        : owner_(owner), rowid_(rowid), handle_(handle), blob_(blob),
          size_(handle ? static_cast<std::size_t>(sqlite3_blob_bytes(handle)) : 0) {}
    std::string read(std::size_t offset, std::size_t n) {
      std::string out(n, '\0');
      if (n > 0 && sqlite3_blob_read(handle_, out.data(), static_cast<int>(n), static_cast<int>(offset)) != SQLITE_OK)
        throw SQLite::Exception(owner_.db_.getHandle(), SQLITE_IOERR);
      return out;
    }
    bool sql_like(const std::string& pattern) {
      SQLite::Statement q(owner_.db_, "SELECT DATA LIKE ?1 FROM DATANODE WHERE rowid = ?2");
      q.bind(1, pattern);
      q.bind(2, static_cast<std::int64_t>(rowid_));
      return q.executeStep() && !q.getColumn(0).isNull() && q.getColumn(0).getInt() == 1;
    }
    Pw5Rows& owner_;
    sqlite3_int64 rowid_;
    sqlite3_blob* handle_;
    bool blob_;
    std::size_t size_;
  };

  struct Row {
    sqlite3_int64 rowid;
    std::optional<std::string> parent;
  };

  // The first row, in table order, whose PARENTNODEID is LIKE `parent` (any row without one)
  // and whose DATA meets `condition`.
  template <typename Condition>
  std::optional<Row> first(const std::optional<std::string>& parent, Condition&& condition) {
    SQLite::Statement rows(db_, parent ? "SELECT rowid, PARENTNODEID, typeof(DATA) FROM DATANODE WHERE PARENTNODEID LIKE ?1"
                                       : "SELECT rowid, PARENTNODEID, typeof(DATA) FROM DATANODE");
    if (parent) rows.bind(1, *parent);
    while (rows.executeStep()) {
      Row row{rows.getColumn(0).getInt64(), std::nullopt};
      if (!rows.getColumn(1).isNull()) row.parent = rows.getColumn(1).getString();
      std::string type = rows.getColumn(2).getString();
      bool readable = type == "blob" || (type == "text" && utf8_);
      sqlite3_blob* handle = nullptr;
      if (readable && sqlite3_blob_open(db_.getHandle(), "main", "DATANODE", "DATA", row.rowid, 0, &handle) != SQLITE_OK) {
        sqlite3_blob_close(handle);
        throw SQLite::Exception(db_.getHandle(), sqlite3_errcode(db_.getHandle()));
      }
      struct Closer {
        sqlite3_blob* handle;
        ~Closer() { sqlite3_blob_close(handle); }
      } closer{handle};
      Value value(*this, row.rowid, handle, type == "blob");
      if (condition(value)) return row;
    }
    return std::nullopt;
  }

  // The whole DATA value of a row, as text.
  std::string whole(sqlite3_int64 rowid) {
    SQLite::Statement q(db_, "SELECT DATA FROM DATANODE WHERE rowid = ?1");
    q.bind(1, static_cast<std::int64_t>(rowid));
    if (!q.executeStep()) throw ValueError("The data stream of the .pw5 project vanished while it was read.");
    return q.getColumn(0).getString();
  }

 private:
  // value LIKE pattern, evaluated by SQLite on a value of the table's type.
  bool like(const std::string& value, bool blob, const std::string& pattern) {
    SQLite::Statement q(db_, "SELECT ?1 LIKE ?2");
    if (blob) {
      q.bind(1, value.data(), static_cast<int>(value.size()));
    } else {
      q.bind(1, value);
    }
    q.bind(2, pattern);
    return q.executeStep() && !q.getColumn(0).isNull() && q.getColumn(0).getInt() == 1;
  }

  SQLite::Database& db_;
  bool utf8_ = false;
};

}  // namespace

std::string get_binary_from_pw5(const fs::path& project, const std::string& device_type,
                                std::chrono::milliseconds time_limit) {
  // A regular file of a project's size, or SQLite never opens it.
  { InputFile checked(project, kMaxProjectFileBytes); }
  std::optional<Pw5Limits> limits;
  auto failure = [&](const std::exception& e) {
    std::string reason = limits && limits->expired()
                             ? "reading it took longer than " + std::to_string(time_limit.count()) + " ms"
                             : e.what();
    return IoError("Could not read the .pw5 project '" + project.string() + "': " + reason);
  };
  try {
    // Read-only: a missing file fails instead of being created, and the project is never
    // written.
    SQLite::Database db(project.string(), SQLite::OPEN_READONLY);
    limits.emplace(db, time_limit);

    // A view named DATANODE could compute anything; PACTware keeps its nodes in a table.
    SQLite::Statement kind(db, "SELECT type FROM sqlite_master WHERE name = 'DATANODE' COLLATE NOCASE");
    if (kind.executeStep() && kind.getColumn(0).getString() != "table")
      throw ValueError("DATANODE in the .pw5 project is a " + kind.getColumn(0).getString() + ", not a table.");

    // Both values come from outside (the device type from the caller, the node identifier
    // from the file): they are bound, never spliced into the query text. The rows' DATA values
    // are looked at through Pw5Rows, which reads of each value only what a condition needs.
    Pw5Rows rows(db);
    auto device_row = rows.first(std::nullopt, [&](Pw5Rows::Value& data) { return data.like(device_type); });
    if (!device_row)
      throw TypeError("No data found in .pw-file for the device " + device_type +
                      ". Please select a pw5-file containing data for your device.");
    if (!device_row->parent)
      throw ValueError("The node of the device " + device_type + " in the .pw5 project has no identifier.");
    std::string node_id = *device_row->parent;

    auto stream_row = rows.first("DTMINSTANCEDATA_DTM_" + node_id, [&](Pw5Rows::Value& data) { return data.starts_like("k7IA"); });
    if (!stream_row)
      throw ValueError("No device data stream found in .pw-file for the device " + device_type +
                       ": no node DTMINSTANCEDATA_DTM_" + node_id + " holds data beginning with k7IA.");
    return rows.whole(stream_row->rowid);
  } catch (const SQLite::Exception& e) {
    throw failure(e);
  }
}

namespace {

// What the scan of a .pw4 project keeps: the last project node whose caption names the device
// and the "Data" attribute of its first "NodeData" child.
struct Pw4Scan {
  std::string device_name;
  int depth = 0;
  bool in_project_nodes = false, project_nodes_done = false;
  bool in_match = false, node_data_seen = false;
  bool matched = false;
  std::string caption;
  std::optional<std::string> data;
};

bool is_plain(const xmlChar* uri, const xmlChar* localname, const char* name) {
  return uri == nullptr && std::strcmp(reinterpret_cast<const char*>(localname), name) == 0;
}

std::optional<std::string> plain_attribute(int count, const xmlChar** attributes, const char* name) {
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attributes + std::ptrdiff_t{5} * i;  // localname, prefix, URI, value, end
    if (is_plain(a[2], a[0], name))
      return std::string(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
  }
  return std::nullopt;
}

void pw4_start(void* context, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
               int attribute_count, int, const xmlChar** attributes) {
  auto* p = static_cast<Pw4Scan*>(static_cast<xmlParserCtxtPtr>(context)->_private);
  ++p->depth;
  if (p->depth == 2 && !p->project_nodes_done && is_plain(uri, localname, "ProjectNodes")) {
    p->in_project_nodes = true;
  } else if (p->depth == 3 && p->in_project_nodes && is_plain(uri, localname, "ProjectNode")) {
    auto caption = plain_attribute(attribute_count, attributes, "NodeCaption");
    p->in_match = caption && caption->find(p->device_name) != std::string::npos;
    if (p->in_match) {
      p->matched = true;
      p->caption = *caption;
      p->data.reset();
      p->node_data_seen = false;
    }
  } else if (p->depth == 4 && p->in_match && !p->node_data_seen && is_plain(uri, localname, "NodeData")) {
    p->node_data_seen = true;
    p->data = plain_attribute(attribute_count, attributes, "Data");
  }
}

void pw4_end(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* p = static_cast<Pw4Scan*>(static_cast<xmlParserCtxtPtr>(context)->_private);
  if (p->depth == 2 && p->in_project_nodes) {
    p->in_project_nodes = false;
    p->project_nodes_done = true;
  } else if (p->depth == 3) {
    p->in_match = false;
  }
  --p->depth;
}

// Scans the whole project as a stream: it must be well-formed XML throughout, but only the
// data of the matching node is kept, so a project of hundreds of devices needs little memory.
Pw4Scan scan_pw4(const fs::path& project, const std::string& device_name) {
  InputFile file(project, kMaxProjectFileBytes);

  xml_init();
  detail::XmlErrorScope scope;
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = pw4_start;
  sax.endElementNs = pw4_end;
  Pw4Scan scan;
  scan.device_name = device_name;
  std::vector<char> chunk(1 << 16);
  // Each chunk passes the shape check before the parser sees it.
  detail::XmlShapeCheck shape;
  auto refuse_shape = [&] { throw XmlSyntaxError(project.string() + ": " + shape.reason()); };
  size_t n = file.read(chunk.data(), 4);
  if (!shape.feed({chunk.data(), n})) refuse_shape();
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, chunk.data(), static_cast<int>(n), nullptr);
  if (!ctxt) throw std::bad_alloc();
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> owner(ctxt, xmlFreeParserCtxt);
  xmlCtxtUseOptions(ctxt, detail::kXmlParseOptions);
  scope.guard(ctxt);
  ctxt->_private = &scan;
  auto failed = [&] { return !ctxt->wellFormed || scope.doctype_refused(); };
  bool stop = false;
  while (!stop && (n = file.read(chunk.data(), chunk.size())) > 0) {
    if (!shape.feed({chunk.data(), n})) refuse_shape();
    stop = xmlParseChunk(ctxt, chunk.data(), static_cast<int>(n), 0) != 0 || failed();
  }
  if (!stop) stop = xmlParseChunk(ctxt, nullptr, 0, 1) != 0 || failed();
  if (stop) throw XmlSyntaxError(project.string() + ": " + scope.failure(ctxt));
  return scan;
}

}  // namespace

std::optional<std::string> get_binary_from_pw4(const fs::path& project, const std::string& device_type) {
  std::string device_name = device_type;
  for (char& c : device_name)
    if (c == '_') c = ' ';

  Pw4Scan scan = scan_pw4(project, device_name);
  if (!scan.matched)
    throw TypeError("No data found in .pw-file for device " + device_type +
                    ". Please select a pw4-file containing data for your device.");
  if (!scan.data)
    throw ValueError("The project node \"" + scan.caption + "\" of the device " + device_type +
                     " has no NodeData element with a Data attribute.");
  const std::optional<std::string>& data = scan.data;

  // The node data holds one marker character in front of its XML document.
  XmlDocument node_doc;
  try {
    node_doc = parse_text_without_declaration(without_first_character(*data));
  } catch (const XmlSyntaxError& e) {
    throw XmlSyntaxError("The node data of the device " + device_type + " in the .pw4 project is not well-formed XML: " +
                         e.what());
  }
  for (const XmlElement& item : node_doc.root().children()) {
    if (item.name() != "PWDataItem" || item.children().empty()) continue;
    if (item.attribute("name").value_or("").find("DtmDataStream") == std::string::npos) continue;
    XmlElement value = item.child("Value");
    if (!value)
      throw ValueError("The DtmDataStream item of the device " + device_type + " in the .pw4 project has no Value element.");
    std::string text = value.text();
    std::erase(text, '\n');
    return text;
  }
  return std::nullopt;
}

// ---- Data stream -----------------------------------------------------------------------------

XmlDocument get_xml_from_binary(const std::optional<std::string>& base64_text, const std::string& device_type) {
  if (!base64_text)
    throw ValueError("No device data stream (DtmDataStream) found in .pw-file for the device " + device_type + ".");
  std::vector<unsigned char> bytes;
  try {
    bytes = decode_base64(*base64_text);
  } catch (const ValueError& e) {
    throw ValueError("The device data stream of " + device_type + " cannot be decoded: " + e.what());
  }
  std::string text;
  try {
    text = decode_utf16(bytes);
  } catch (const ValueError& e) {
    throw ValueError("The device data stream of " + device_type + " is not valid UTF-16: " + e.what());
  }
  bytes = {};

  size_t begin = text.find("<?xml");
  if (begin == std::string::npos)
    throw ValueError("The device data stream of " + device_type + " holds no XML document (no \"<?xml\").");
  size_t end = text.rfind("</FDT>");
  if (end == std::string::npos || end < begin)
    throw ValueError("The device data stream of " + device_type + " holds no complete FDT document (no \"</FDT>\").");
  XmlDocument stream_doc;
  try {
    stream_doc = parse_text_without_declaration(std::string_view(text).substr(begin, end + 6 - begin));
  } catch (const XmlSyntaxError& e) {
    throw XmlSyntaxError("The FDT document in the device data stream of " + device_type + " is not well-formed XML: " +
                         e.what());
  }
  text = {};

  std::optional<std::string> device_text;
  xmlNodePtr root = xmlDocGetRootElement(stream_doc.raw());
  xmlNodePtr list = first_child(root, kPersistentNs, "VariableList");
  for (xmlNodePtr var = list ? list->children : nullptr; var && !device_text; var = var->next) {
    if (!is_element(var, kPersistentNs, "Variable")) continue;
    xmlNodePtr string_data = first_child(first_child(var, kPersistentNs, "Value"), kFdtTypesNs, "StringData");
    if (!string_data) continue;
    xmlChar* value = xmlGetNoNsProp(string_data, BAD_CAST "string");
    if (!value) continue;
    std::string s = str(value);
    xmlFree(value);
    if (s.find("_DTM_IDENT") != std::string::npos) device_text = std::move(s);
  }
  if (!device_text)
    throw ValueError("Could not convert .pw file for device " + device_type +
                     " due to missing device-data in file. Regenerate .pw-file and check if you stated correct "
                     "device-identifier.");

  size_t device_begin = device_text->find("<DtmDevice fdt:readAccess=\"1\"");
  if (device_begin == std::string::npos)
    throw ValueError("The device data of " + device_type +
                     " holds no element <DtmDevice fdt:readAccess=\"1\"> with its parameters.");
  std::string document = std::string("<FDT xmlns=\"") + kPersistentNs + "\" xmlns:fdt=\"" + kFdtTypesNs + "\">\n" +
                         device_text->substr(device_begin);
  size_t last = document.find_last_not_of(" \t\r\n");
  document.resize(last + 1);
  try {
    return XmlDocument::parse_string(document);
  } catch (const XmlSyntaxError& e) {
    throw XmlSyntaxError("The parameter document of the device " + device_type + " is not well-formed XML: " + e.what());
  }
}

XmlDocument extract_file(const fs::path& project, const std::string& device_type) {
  std::string extension = to_lower(project.extension().string());
  std::optional<std::string> base64;
  if (extension == ".pw5") {
    base64 = get_binary_from_pw5(project, device_type);
  } else if (extension == ".pw4") {
    base64 = get_binary_from_pw4(project, device_type);
  } else {
    throw FileNotFoundError("File is neither a .pw5 nor .pw4 file.");
  }
  return get_xml_from_binary(base64, device_type);
}

}  // namespace velmora::pactware

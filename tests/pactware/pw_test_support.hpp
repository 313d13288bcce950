// Shared pieces of the PACTware converter tests: a fresh folder per test, small databases
// from SQL text, element lookup and attribute lists.
#pragma once

#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/xml.hpp"

namespace velmora::pwtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-pw-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The text of the failure `f` ends with, or "<no failure>".
template <typename F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

inline void make_database(const fs::path& file, const std::string& sql) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(sql);
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The document as written to a file: UTF-8, declaration, no added indentation.
inline std::string dump(const XmlDocument& doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.raw(), &mem, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return out;
}

inline std::string base64_of(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Replaces the data stream of every device in a .pw5 project by the Base64 text of `bytes`.
inline void replace_data_streams(const fs::path& file, const std::string& bytes) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  SQLite::Statement update(db, "UPDATE DATANODE SET DATA = ?1 WHERE DATA LIKE 'k7IA%'");
  update.bind(1, base64_of(bytes));
  update.exec();
}

// The first element in document order whose attribute `key` has `value`.
inline XmlElement find_by(const XmlDocument& doc, const std::string& key, const std::string& value) {
  for (const auto& e : doc.root().descendants_and_self())
    if (e.attribute(key) == value) return e;
  return XmlElement();
}

}  // namespace velmora::pwtest

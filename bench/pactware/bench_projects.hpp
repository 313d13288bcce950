// The benchmark projects: 199 devices of other makers in front of one SIGO_TLSA, grown to at
// least 20 MB, written once as .pw5 and as .pw4.
#pragma once

#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>
#include <filesystem>
#include <string>

#include "tools/pwgen/pw_project.hpp"

namespace velmora::bench {

inline constexpr const char* kDeviceType = "SIGO_TLSA";

struct BenchProjects {
  std::filesystem::path dir, pw5, pw4;
  std::string node_id;  // the SIGO_TLSA node of the .pw5

  BenchProjects() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-pwbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    pw5 = dir / "plant.pw5";
    pw4 = dir / "plant.pw4";
    auto project = pwgen::project_with_fillers({pwgen::sample_device(kDeviceType)}, 199, 20.0);
    pwgen::write_pw5(project, pw5);
    pwgen::write_pw4(project, pw4);
    SQLite::Database db(pw5.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT PARENTNODEID FROM DATANODE WHERE DATA = ?");
    q.bind(1, kDeviceType);
    if (!q.executeStep()) throw std::runtime_error("no device row in the benchmark project");
    node_id = q.getColumn(0).getString();
  }
  ~BenchProjects() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The query the sqlite3 command-line tool runs for the same row.
  std::string row_query() const {
    return "SELECT DATA FROM DATANODE WHERE PARENTNODEID = 'DTMINSTANCEDATA_DTM_" + node_id +
           "' AND DATA LIKE 'k7IA%'";
  }
};

}  // namespace velmora::bench

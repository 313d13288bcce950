// The numbered schema migrations of each history engine, compiled in from the .sql files of
// web/velmora/migrations/<engine>/ (see embed.cmake there).
#pragma once

#include <span>
#include <string_view>

namespace velmora::web::history {

struct Migration {
  int version;            // the file's number; the schema's version after it ran
  std::string_view name;  // the file name
  std::string_view sql;
};

// In version order.
std::span<const Migration> sqlite_migrations();

}  // namespace velmora::web::history

// Any request target sent to the browser interface's listener: whatever the path, the answer
// is one of the interface's own files, its config.json or a refusal, never a byte from outside
// its folder. The same bytes as an Accept-Encoding field choose between the page and its gzip
// copy, and nothing else.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "web/velmora/ui_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kIndex = "<!doctype html><p>index</p>";
constexpr const char* kScript = "console.log('asset')";
constexpr const char* kPackedIndex = "packed index";
constexpr const char* kSecret = "SECRET-OUTSIDE-THE-FOLDER";

// webui/ with the page and one asset, and a secret beside it and one level up.
const fs::path& ui_dir() {
  static const fs::path dir = [] {
    auto top = fs::temp_directory_path() / ("velmora-fuzz-ui-" + std::to_string(::getpid()));
    auto web = top / "webui";
    fs::create_directories(web / "assets");
    std::ofstream(web / "index.html") << kIndex;
    std::ofstream(web / "index.html.gz") << kPackedIndex;
    std::ofstream(web / "assets" / "index-AbCd_1-9.js") << kScript;
    std::ofstream(top / "secret.txt") << kSecret;
    std::ofstream(top / "secret-AAAAAAAA.js") << kSecret;
    return web;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::web::RequestHead head;
  head.method = "GET";
  head.path.assign(reinterpret_cast<const char*>(data), size);
  head.target = head.path;
  head.headers = {{"Host", "localhost:3000"}};
  auto response = velmora::web::ui_response(ui_dir(), head, 8000);
  if (response.body.find(kSecret) != std::string::npos) std::abort();
  if (response.status == 200 && response.body != kIndex && response.body != kScript &&
      response.body != kPackedIndex && response.body != R"({"api":"http://localhost:8000/"})")
    std::abort();

  velmora::web::RequestHead page;
  page.method = "GET";
  page.path = page.target = "/";
  page.headers = {{"Host", "localhost:3000"}, {"Accept-Encoding", std::string(reinterpret_cast<const char*>(data), size)}};
  auto answer = velmora::web::ui_response(ui_dir(), page, 8000);
  bool packed = answer.body == kPackedIndex;
  if (answer.status != 200 || (!packed && answer.body != kIndex)) std::abort();
  bool says_gzip = false;
  for (const auto& [name, value] : answer.headers) says_gzip = says_gzip || (name == "Content-Encoding" && value == "gzip");
  if (says_gzip != packed) std::abort();
  return 0;
}

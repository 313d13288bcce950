// Any upload body read as a multipart form, in chunks whose sizes the input's first byte
// picks: the parts handed on must be exactly the bytes between their boundaries, which a
// reading of the whole body at once must agree with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/api/multipart.hpp"

namespace {

struct Result {
  std::vector<std::string> parts;
  bool ok = false;
};

Result read(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
  Result r;
  velmora::web::api::MultipartReader reader("b0und", {
      [&](const velmora::web::api::MultipartPart& p) {
        r.parts.push_back(p.name + "|" + p.filename.value_or("-") + "|");
        return true;
      },
      [&](const char* d, std::size_t n) {
        if (r.parts.empty()) std::abort();  // data outside a part
        r.parts.back().append(d, n);
        return true;
      },
      [] { return true; },
  });
  bool fed = true;
  for (std::size_t i = 0; i < size && fed; i += chunk)
    fed = reader.feed(reinterpret_cast<const char*>(data) + i, std::min(chunk, size - i));
  r.ok = fed && reader.finish();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 17;
  auto whole = read(data + 1, size - 1, size);
  auto pieces = read(data + 1, size - 1, chunk);
  if (whole.ok != pieces.ok || (whole.ok && whole.parts != pieces.parts)) std::abort();
  return 0;
}

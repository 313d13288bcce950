// One libFuzzer target; VELMORA_FUZZ_ENTRY names its entry point (fuzz_support.hpp).
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::fuzz::VELMORA_FUZZ_ENTRY(velmora::ByteView(data, size));
  return 0;
}

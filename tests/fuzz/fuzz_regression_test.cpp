// Every input of the fuzz corpora and every input that once made a target fail, fed through
// the targets' entry points with the normal compiler: all of them must end in nothing or a
// documented failure kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "devices/class_dict.hpp"
#include "fuzz_support.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using velmora::fuzz::Target;

namespace {

std::vector<fs::path> inputs_of(const Target& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path folder = velmora_source_dir() / "tests" / "fuzz" / kind / target.name;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

velmora::Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return velmora::Bytes(std::istreambuf_iterator<char>(in), {});
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

}  // namespace

TEST_P(FuzzInputs, EndInNothingOrADocumentedFailure) {
  auto files = inputs_of(GetParam());
  EXPECT_FALSE(files.empty()) << "no seed corpus for " << GetParam().name;
  for (const auto& file : files) {
    try {
      GetParam().entry(read_bytes(file));
    } catch (const std::exception& e) {
      ADD_FAILURE() << file << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzInputs, ::testing::ValuesIn(velmora::fuzz::targets()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FuzzModels, EveryModelOfTheDeviceTableIsFuzzed) {
  for (const auto& entry : velmora::devices::CLASS_DICT()) {
    if (!entry.create) continue;
    const auto& models = velmora::fuzz::models();
    EXPECT_TRUE(std::any_of(models.begin(), models.end(), [&](const auto& m) { return m.identifier == entry.identifier; }))
        << entry.identifier;
  }
}

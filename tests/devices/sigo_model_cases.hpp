// The nine SIGO family models as test cases: how to make each, what it sends, and its file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/sigo/sigo_devices.hpp"
#include "fake_sigo_device.hpp"

namespace velmora::testing {

using devices::sigo::SigoDevices;

struct SigoModelCase {
  std::string identifier;
  std::function<std::unique_ptr<SigoDevices>(std::unique_ptr<hart::HartProtocol>,
                                             std::optional<std::filesystem::path>)>
      make;
  std::uint8_t type_code;
  // A 141 operation mode of the model's table that uses neither support points nor
  // coefficients (0: the model has no 141 mode).
  std::uint8_t mode;
  // Commands after the family's six reads (0, 12, 13, 14, 16, 141) when reading, and the
  // commands of a write, in that mode.
  std::vector<int> model_reads;
  std::vector<int> writes;
  // Element names below the root of its file.
  std::string layout;

  std::unique_ptr<SigoDevices> with_device(FakeSigoDevice& device,
                                           std::optional<std::filesystem::path> path = std::nullopt) const {
    return make(device.link(), std::move(path));
  }
  std::unique_ptr<SigoDevices> without_port(std::optional<std::filesystem::path> path = std::nullopt) const {
    return make(nullptr, std::move(path));
  }
  FakeSigoDevice fake() const { return FakeSigoDevice(type_code, mode == 0 ? 35 : mode); }
};

std::vector<int> repeated(int command, int times);
std::vector<int> joined(std::initializer_list<std::vector<int>> parts);
const std::vector<SigoModelCase>& sigo_model_cases();
const SigoModelCase& sigo_model_case(const std::string& identifier);
std::string case_name(const ::testing::TestParamInfo<SigoModelCase>& info);

}  // namespace velmora::testing

// A running service with a signed-in user, for the device endpoints that talk to simulated
// devices or take files.
#pragma once

#include <string>

#include "service_fixture.hpp"
#include "sim/simulator.hpp"

namespace velmora::web::testing {

class DeviceApiTest : public SignedInServiceTest {
 protected:

  static std::string with_port(const std::string& path, const std::string& port) {
    static const char* hex = "0123456789ABCDEF";
    std::string query;
    for (unsigned char c : port) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
        query += static_cast<char>(c);
      } else {
        query += '%';
        query += hex[c >> 4];
        query += hex[c & 15];
      }
    }
    return path + "?port=" + query;
  }
  httplib::Headers auth(httplib::Headers extra = {}) const {
    for (const auto& h : bearer(token_)) extra.insert(h);
    return extra;
  }
  httplib::Result put(const std::string& path) { return client().Put(path.c_str(), auth(), "", "application/json"); }

  // The device endpoints of tool 100.
  static std::string device_path(const std::string& device, const std::string& rest = "") {
    return "/api/tools/100/devices/" + device + "/" + rest;
  }
};

inline nlohmann::ordered_json error_json(int status, const std::string& message) {
  return nlohmann::ordered_json{{"status_code", status}, {"message", message}};
}

// The device identifier of a device name of the API ("sigo_ta" -> "SIGO_TA").
inline std::string identifier_of_name(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The twelve device names of tool 100, in table order.
inline const std::vector<std::string>& all_device_names() {
  static const std::vector<std::string> names{"zr",      "pst",      "zepa_ab_i", "sigo_aals", "sigo_aa",   "sigo_aasp",
                                              "sigo_als", "sigo_alsa", "sigo_ta",   "sigo_tls",  "sigo_tlsa", "koru_ta"};
  return names;
}

}  // namespace velmora::web::testing

// Files from outside: configuration files of every model with their schemas, PACTware
// projects of both formats, and the layers inside a project's data stream.
#include <string_view>

#include "common/errors.hpp"
#include "common/xml.hpp"
#include "devices/hart_pw_devices.hpp"
#include "fuzz_support.hpp"
#include "pactware_converter/enum_db.hpp"
#include "pactware_converter/extraction.hpp"
#include "pactware_converter/formatter.hpp"

namespace velmora::fuzz {

namespace {

std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The models that also take PACTware projects.
const std::vector<const Model*>& project_models() {
  static const std::vector<const Model*> all = [] {
    QuietStreams quiet;
    std::vector<const Model*> out;
    for (const auto& model : models())
      if (dynamic_cast<devices::HartPwDevices*>(model.make(nullptr, std::nullopt).get())) out.push_back(&model);
    return out;
  }();
  return all;
}

// Loads the file as the convert mode does and builds the file it would write.
void load_and_rebuild(const Model& model, const std::filesystem::path& file) {
  auto device = model.make(nullptr, file);
  try {
    device->load_config();
    prettify_an_xml(device->param_to_xml().root());
  } catch (const Failure&) {
  }
}

void load_project(ByteView input, const char* file_name) {
  QuietStreams quiet;
  ByteReader in(input);
  const auto& choices = project_models();
  const Model& model = *choices[in.byte() % choices.size()];
  load_and_rebuild(model, scratch_file(file_name, in.rest()));
}

std::string base64(ByteView bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

enum class Layer : std::uint8_t { base64, utf16, stream, parameter_document };
constexpr std::uint8_t kLayers = 4;

}  // namespace

void config_file(ByteView input) {
  QuietStreams quiet;
  ByteReader in(input);
  const Model& model = model_for(in.byte());
  load_and_rebuild(model, scratch_file("config.xml", in.rest()));
}

void pw4_project(ByteView input) { load_project(input, "project.pw4"); }

void pw5_project(ByteView input) { load_project(input, "project.pw5"); }

void pactware_layers(ByteView input) {
  QuietStreams quiet;
  ByteReader in(input);
  auto layer = static_cast<Layer>(in.byte() % kLayers);
  const Model& model = *project_models()[in.byte() % project_models().size()];
  auto device = model.make(nullptr, std::nullopt);
  const std::string& device_type = device->DEVICE_TYPE();
  ByteView rest = in.rest();
  try {
    switch (layer) {
      case Layer::base64:
        pactware::decode_base64(as_text(rest));
        break;
      case Layer::utf16:
        pactware::decode_utf16(std::vector<unsigned char>(rest.begin(), rest.end()));
        break;
      case Layer::stream:
        // The decoded data stream: binary header and UTF-16 text with the FDT document.
        pactware::get_xml_from_binary(base64(rest), device_type);
        break;
      case Layer::parameter_document: {
        // The extracted parameter document, as the formatter and the model's project
        // conversion receive it.
        static const pactware::EnumDbHelper tables(pactware::find_enum_database());
        XmlDocument tree = XmlDocument::parse_string(as_text(rest));
        pactware::BaseFormatter(tables).format_xml(tree, device_type);
        dynamic_cast<devices::HartPwDevices&>(*device).old_xml_to_param(tree);
        prettify_an_xml(device->param_to_xml().root());
        break;
      }
    }
  } catch (const Failure&) {
  }
}

}  // namespace velmora::fuzz

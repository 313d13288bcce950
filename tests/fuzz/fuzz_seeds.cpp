// fuzz_seeds CORPUS_FOLDER: writes the seed corpora of the fuzz targets, one folder per target,
// from what the simulated devices answer, the files the models write and the projects of
// velmora-pwgen. The corpora are checked in; run this again after a layout changes.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <tuple>

#include "common/errors.hpp"
#include "common/xml.hpp"
#include "devices/hart_pw_devices.hpp"
#include "fuzz_support.hpp"
#include "hart/hart_protocol.hpp"
#include "pactware_converter/extraction.hpp"
#include "reply_script.hpp"
#include "sim/devices.hpp"
#include "sim/frame.hpp"
#include "tools/pwgen/pw_project.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::fuzz;
using namespace std::string_literals;

namespace {

// Set once by main before the first seed function runs; write_seed puts its target folders below
// it.
fs::path g_corpus;

// Truncates a file of the same name, so a second run replaces its seeds in place. Nothing here
// deletes files, so a seed whose name is no longer written stays in the folder.
void write_seed(const std::string& target, const std::string& name, ByteView content) {
  fs::create_directories(g_corpus / target);
  std::ofstream out(g_corpus / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// Puts the choice byte in front of the content, as the targets take it off before they use the
// rest: choice 3 with "<a/>" becomes five bytes.
void write_seed(const std::string& target, const std::string& name, std::uint8_t choice, std::string_view content) {
  Bytes bytes{choice};
  bytes.insert(bytes.end(), content.begin(), content.end());
  write_seed(target, name, bytes);
}

// A port in front of a simulated device that writes down its answers as a reply script.
struct SimulatedDevice {
  // Both members outlive the ports in front of them: the model keeps its state and the script
  // keeps growing when a link is opened anew on another port.
  sim::DeviceModel model;
  Bytes script;
};

// Answers without a line or a thread: write() works out the whole reply and leaves it in pending_,
// and read() hands it out in pieces. The device is held by reference and must outlive the port.
class SimulatedPort : public hart::SerialPort {
 public:
  explicit SimulatedPort(SimulatedDevice& device) : device_(device) {}
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  void discard_input() override { pending_.clear(); }
  // The frame must hold one whole request, since the parser is new at each call and carries no
  // partial frame over to the next.
  std::size_t write(ByteView frame) override {
    sim::RequestParser parser;
    parser.feed(frame);
    auto request = parser.next();
    sim::Response response = device_.model.answer(*request);
    // The script takes only the two status bytes and the data as a record, while the reader of the
    // port gets the fully encoded reply to the same request.
    Bytes record = framed_record(response.first_status, response.second_status, response.data);
    device_.script.insert(device_.script.end(), record.begin(), record.end());
    // Replaces what is left of an earlier reply, so a read after this write starts at the new one.
    pending_ = sim::encode_reply(*request, response);
    return frame.size();
  }
  using SerialPort::read;
  // Does not wait, whatever the timeout: with 5 bytes pending, a read of 8 returns those 5 and the
  // next read returns none.
  Bytes read(std::size_t n, std::chrono::milliseconds) override {
    n = std::min(n, pending_.size());
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }
  const std::string& name() const override { return name_; }
  std::chrono::milliseconds timeout() const override { return std::chrono::milliseconds(1000); }
  int baudrate() const override { return 9600; }

 private:
  SimulatedDevice& device_;
  Bytes pending_;
  bool open_ = false;
  std::string name_ = "simulated";
};

// Without a revision the simulator's own configuration stands. 0x20 changes the revision alone,
// while 0x40 and above also set the firmware version to 4.2.1.
sim::DeviceConfig config_of(const std::string& identifier, std::optional<std::uint8_t> sw_rev) {
  auto config = sim::config_for(identifier);
  if (sw_rev) config.sw_rev = sw_rev;
  if (sw_rev && *sw_rev >= 0x40) config.version = sim::FirmwareVersion{4, 2, 1};
  return config;
}

// Device sessions, the replies of every telegram and the file each model writes.
void device_seeds() {
  struct Variant {
    std::string suffix;
    std::optional<std::uint8_t> sw_rev;
  };
  for (std::size_t m = 0; m < models().size(); ++m) {
    const Model& model = models()[m];
    // The model's index in models() is the first byte of its seeds, so reordering that table
    // changes which model a checked-in seed stands for.
    auto choice = static_cast<std::uint8_t>(m);
    std::vector<Variant> variants{{"", std::nullopt}};
    // Replaces the single unnamed variant, so this model gets files ending in _fw2 and _fw4 and
    // none under its bare name.
    if (model.identifier == "ZR") variants = {{"_fw2", 0x20}, {"_fw4", 0x40}};
    for (const auto& variant : variants) {
      SimulatedDevice device{sim::make_model(config_of(model.identifier, variant.sw_rev)), {}};
      // Each port the session asks for stands before the same device, so the script collects the
      // answers of all of them in order.
      run_device_session(model, [&] { return std::make_unique<SimulatedPort>(device); });
      Bytes seed{choice};
      seed.insert(seed.end(), device.script.begin(), device.script.end());
      write_seed("fuzz_device_replies", model.identifier + variant.suffix, seed);

      // The file of a device read from the simulated one.
      SimulatedDevice source{sim::make_model(config_of(model.identifier, variant.sw_rev)), {}};
      // Reads from a second, fresh device, so nothing the session changed in the first one shows
      // up in the file.
      auto read = model.make(std::make_unique<hart::HartProtocol>(std::make_unique<SimulatedPort>(source)), std::nullopt);
      read->download();
      write_seed("fuzz_config_file", model.identifier + variant.suffix, choice,
                 prettify_an_xml(read->param_to_xml().root()));
    }

    // The reply to the read of each telegram of a device without a link.
    auto device = model.make(nullptr, std::nullopt);
    const auto telegrams = telegrams_of(*device);
    SimulatedDevice simulated{sim::make_model(config_of(model.identifier, std::nullopt)), {}};
    std::set<std::string> classes;
    for (std::size_t t = 0; t < telegrams.size(); ++t) {
      const auto& telegram = *telegrams[t];
      // The order of the tests matters: a telegram without a read command is skipped before its
      // class is noted. A class already noted is skipped too, as the seed's file name is made of
      // model and class and a second one would overwrite the first.
      if (!telegram.COMMAND_CODE_READ || !classes.insert(telegram.class_name()).second) continue;
      SimulatedPort port(simulated);
      port.write(hart::build_frame(*telegram.COMMAND_CODE_READ, device->ADDRESS(), telegram.get_request_bytestream()));
      // Two choice bytes here: the model, then the telegram's position in the full list, skipped
      // telegrams included.
      Bytes seed{choice, static_cast<std::uint8_t>(t)};
      // 512 is only an upper limit; the port returns what is pending.
      Bytes frame = port.read(512);
      seed.insert(seed.end(), frame.begin(), frame.end());
      write_seed("fuzz_hart_reply", model.identifier + "_" + telegram.class_name(), seed);
    }
  }
}

// Projects of both formats, and the layers inside their data streams. The projects and data
// streams are large, so they come from the SIGO family and the blower, and the layers alone from
// one model; the parameter documents from every model.
void project_seeds() {
  // Compared with DEVICE_TYPE(), not with the identifier that names the seeds of device_seeds.
  const std::set<std::string> project_samples = {"SIGO_AA", "ZEPA-AB-I"};
  const std::string layer_sample = "SIGO_AA";
  constexpr std::size_t kLayerSample = 2048;
  // Counts only the models that pass the cast below, because the project targets index their own
  // list of those models, built in the same order. That is why the increment stands after the
  // continue and is reached by every other model, sampled or not.
  std::uint8_t choice = 0;
  for (const auto& model : models()) {
    auto device = model.make(nullptr, std::nullopt);
    if (!dynamic_cast<devices::HartPwDevices*>(device.get())) continue;
    const std::string type = device->DEVICE_TYPE();
    pwgen::PwProject project;
    project.devices.push_back(pwgen::sample_device(type));
    std::string stream = pwgen::data_stream(project.devices[0]);
    // Writes the two bytes in the order pactware_layers reads them, layer then model. The kinds
    // are the values of its Layer enum: 0 base64, 1 utf16, 2 stream, 3 parameter document.
    auto layer = [&](std::uint8_t kind, const std::string& name, std::string_view content) {
      Bytes seed{kind, choice};
      seed.insert(seed.end(), content.begin(), content.end());
      write_seed("fuzz_pactware_layers", fmt::format("{}_{}", name, type), seed);
    };
    layer(3, "parameters", pactware::get_xml_from_binary(stream, type).serialize());
    if (project_samples.count(type)) {
      for (const char* extension : {".pw4", ".pw5"}) {
        fs::path file = fs::temp_directory_path() / ("velmora-seed" + std::string(extension));
        pwgen::write_project(project, file);
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        fs::remove(file);
        // Adding 1 to the extension skips its dot, so ".pw4" leads to the folder fuzz_pw4_project.
        write_seed(fmt::format("fuzz_{}_project", extension + 1), type, choice, content);
      }
    }
    if (type == layer_sample) {
      auto bytes = pactware::decode_base64(stream);
      std::string raw(bytes.begin(), bytes.end());
      layer(0, "base64", std::string_view(stream).substr(0, kLayerSample));
      layer(1, "utf16", std::string_view(raw).substr(0, kLayerSample));
      // The decoded bytes go in, not the base64 text, because the target encodes this layer itself
      // before the extraction. They are not cut, unlike the two samples above.
      layer(2, "stream", raw);
    }
    ++choice;
  }
}

// Documents of the shapes that the XML readers refuse before the parse (their parse would take
// time growing with the square of their size): a little beyond each bound, so that a mutation
// lands on either side of it.
void shape_seeds() {
  // Numbered names keep the attributes distinct, and the leading blank lets the text follow an
  // element name directly: a count of 2 gives a0 and a1.
  auto attributes = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    return text;
  };
  // The prefix keeps two nested lists apart, so the inner one adds to the outer instead of
  // redeclaring it.
  auto namespaces = [](int count, const std::string& prefix) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " xmlns:" + prefix + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    return text;
  };
  // Becomes the index of "ZR", the same choice byte device_seeds gives it; the search ends only if
  // the table has that model.
  std::uint8_t relay = 0;
  while (models()[relay].identifier != "ZR") ++relay;
  std::string nested = "<TimeRelay>";
  for (int i = 0; i < 300; ++i) nested += "<e>";
  for (int i = 0; i < 300; ++i) nested += "</e>";
  // Neither element declares more than 40 namespaces, but 80 are in scope at the innermost one.
  // The root's end tag is added in the table below.
  std::string in_scope = "<TimeRelay" + namespaces(40, "p") + "><e" + namespaces(40, "q") + "><q0:e/></e>";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"shape_attributes", "<?xml version=\"1.0\" ?>\n<TimeRelay" + attributes(300) + "/>\n"},
      {"shape_namespaces", "<?xml version=\"1.0\" ?>\n<TimeRelay" + namespaces(70, "p") + "/>\n"},
      {"shape_namespaces_in_scope", "<?xml version=\"1.0\" ?>\n" + in_scope + "</TimeRelay>\n"},
      {"shape_nesting", "<?xml version=\"1.0\" ?>\n" + nested + "</TimeRelay>\n"},
  };
  for (const auto& [name, text] : files) write_seed("fuzz_config_file", name, relay, text);

  const std::string type = "SIGO_AA";
  // Its place among the models that take projects, as project_seeds counts them.
  std::uint8_t choice = 0;
  // Leaves before the increment at the match, so the third project model gives 2.
  for (const auto& model : models()) {
    auto device = model.make(nullptr, std::nullopt);
    if (!dynamic_cast<devices::HartPwDevices*>(device.get())) continue;
    if (device->DEVICE_TYPE() == type) break;
    ++choice;
  }
  pwgen::PwProject project;
  project.devices.push_back(pwgen::sample_device(type));
  fs::path file = fs::temp_directory_path() / "velmora-seed.pw4";
  pwgen::write_pw4(project, file);
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  fs::remove(file);
  // The position just behind the element's name, so the attributes land inside its start tag; the
  // project text must contain that tag.
  auto at = content.find("<PWProject") + std::string("<PWProject").size();
  write_seed("fuzz_pw4_project", "shape_attributes", choice, content.insert(at, attributes(300)));

  std::string parameters = pactware::get_xml_from_binary(pwgen::data_stream(project.devices[0]), type).serialize();
  at = parameters.find("<DtmDevice") + std::string("<DtmDevice").size();
  Bytes seed{3, choice};
  parameters.insert(at, attributes(300));
  seed.insert(seed.end(), parameters.begin(), parameters.end());
  write_seed("fuzz_pactware_layers", "shape_attributes_" + type, seed);
}

void command_line_seeds() {
  // The target adds the program name itself and splits at NUL. The s suffix keeps the embedded
  // NULs, which a plain literal would end at. There is no closing NUL, as it would add an empty
  // last argument. An argument beginning with a digit from 0 to 7 would be drawn into the octal
  // escape before it.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"read", "-m\0r\0-i\0ZR\0-c\0COM3\0-p\0conf.xml"s},
      {"convert", "-m\0c\0-i\0SIGO_TA\0-p\0project.old.pw5"s},
      {"measure", "--mode\0m\0--identifier\0KORU_TA\0--comport\0/dev/ttyUSB0"s},
      {"missing_port", "-m\0w\0-i\0SIGO_AASP\0-p\0x"s},
      {"version", "-v"},
      {"help", "-h"},
      {"refused", "-m\0x\0-i\0zr\0--bogus"s},
  };
  // Uses the overload without a choice byte, since this target reads its input as arguments from
  // the first byte on.
  for (const auto& [name, arguments] : seeds) write_seed("fuzz_command_line", name, Bytes(arguments.begin(), arguments.end()));
}

// The first byte chooses the header field (0 Basic, 1 Bearer, 2 Accept-Language, 3 Host); a
// Bearer token "fuzz" or "idle" stands for that user's live token.
void service_seeds() {
  const std::vector<std::tuple<std::string, std::uint8_t, std::string>> seeds = {
      {"basic_valid", 0, "Basic ZnV6ejpzZWNyZXQ="},   // fuzz:secret
      {"basic_inactive", 0, "basic  aWRsZTpzZWNyZXQ="},  // idle:secret
      {"basic_wrong", 0, "Basic ZnV6ejp3cm9uZw=="},   // fuzz:wrong
      {"basic_no_colon", 0, "Basic ZnV6eg=="},
      {"basic_spaces", 0, "Basic ZnV6ejpz ZWNyZXQ="},
      {"basic_encoding", 0, "Basic ***"},
      {"bearer_live", 1, "Bearer fuzz"},
      {"bearer_inactive", 1, "bearer\tidle"},
      {"bearer_unknown", 1, "Bearer 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"bearer_missing", 1, "Bearer"},
      {"token_scheme", 1, "Token fuzz"},
      {"languages", 2, "de-AT;q=0.8, en;q=0.9, *;q=0.1"},
      {"language_weights", 2, "fr, de_CH;q=1.0, en;q=0"},
      {"language_nan", 2, "en;q=0.5, de;q=nan"},
      {"host", 3, "localhost:8000"},
      {"host_dot", 3, "127.0.0.1."},
  };
  for (const auto& [name, kind, header] : seeds) write_seed("fuzz_service", name, kind, header);
}

}  // namespace

// Returns 2 for wrong usage and 1 when a step throws; seeds written before the failure stay on
// disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds CORPUS_FOLDER\n";
    return 2;
  }
  g_corpus = argv[1];
  QuietStreams quiet;
  try {
    device_seeds();
    project_seeds();
    shape_seeds();
    command_line_seeds();
    service_seeds();
  } catch (const std::exception& e) {
    // The quiet object is still in scope here, so the stream's error state is reset first; a
    // stream in a failed state would drop the message.
    std::cerr.clear();
    std::cerr << "fuzz_seeds: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

// What the fuzz targets share: the device models with a link of the target's choosing, a byte
// reader over the input, quiet standard streams and a scratch folder for input files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "devices/device.hpp"

namespace velmora::fuzz {

// One fuzz input: the entry points take any bytes and either accept them or end in one of the
// documented failure kinds (velmora::Failure). Anything else escapes: libFuzzer reports it as
// a crash, the regression test as a failure.
using Entry = void (*)(ByteView input);

struct Target {
  const char* name;
  Entry entry;
};
// Every fuzz target, by the name of its program and of its corpus folder.
const std::vector<Target>& targets();

// A device model as the device table has it, constructed over a given link (or none).
struct Model {
  std::string identifier;
  std::function<std::unique_ptr<devices::HartDevice>(std::unique_ptr<hart::HartProtocol> link,
                                                     std::optional<std::filesystem::path> conf_path)>
      make;
};
// Every model of the device table that this build offers. A model joins at the end, so that
// the checked-in inputs keep the model their first byte chose.
const std::vector<Model>& models();
// The model chosen by a byte of the input.
const Model& model_for(std::uint8_t choice);
// Every telegram a model exchanges: its download and upload telegrams, its resets and its
// measurement telegrams (none for a model that measures nothing).
std::vector<std::shared_ptr<hart::HartTelegram>> telegrams_of(devices::HartDevice& device);

// Reads the input front to back; past its end every byte reads as 0.
class ByteReader {
 public:
  explicit ByteReader(ByteView input) : input_(input) {}
  bool empty() const { return position_ >= input_.size(); }
  std::uint8_t byte();
  // Up to n bytes, fewer at the end of the input.
  Bytes take(std::size_t n);
  ByteView rest() const { return input_.subspan(std::min(position_, input_.size())); }

 private:
  ByteView input_;
  std::size_t position_ = 0;
};

// Silences std::cout and std::cerr (notices, warnings) while it lives.
class QuietStreams {
 public:
  QuietStreams();
  ~QuietStreams();
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  std::ios::iostate out_, err_;
};

// Writes the input into a file of this name in the process's scratch folder (removed at exit)
// and returns its path.
std::filesystem::path scratch_file(const std::string& name, ByteView content);

// ---- The entry points ----------------------------------------------------------------------
// Raw bytes from the port through the receive path into one telegram of one model.
void hart_reply(ByteView input);
// A whole command-line run against a device that answers as the input says: connected-device
// check, construction, download, measurement, upload and resets.
void device_replies(ByteView input);
// A configuration file of any model, loaded with its schema.
void config_file(ByteView input);
// A PACTware project of any model that takes projects, as a .pw4 file and as a .pw5 file.
void pw4_project(ByteView input);
void pw5_project(ByteView input);
// The layers inside a project's data stream, each alone: Base64, UTF-16, the FDT document
// and the extracted parameter document through the formatter into a model.
void pactware_layers(ByteView input);
// The command line's argument handling; the arguments are the input split at NUL bytes.
void command_line(ByteView input);
// The service's request header fields: the first byte chooses an Authorization header with
// Basic credentials or a Bearer token, checked against a small account database, an
// Accept-Language header or a Host header.
void service(ByteView input);

}  // namespace velmora::fuzz

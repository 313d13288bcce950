#include "sim/sigo_family.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "sim/devices.hpp"

namespace velmora::sim {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Command 141 sub-telegrams: read header (jn, info-type, mt, sp) and write header. The reply
// to either carries the same header with the info-type one less.
constexpr std::uint8_t kCommand141 = 141;
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kSubReplyLength = 20;
const Bytes kInputModeRead = {0x05, 0x46, 0x46, 0x2B};
const Bytes kInputModeWrite = {0xA0, 0x42, 0x46, 0x2B};
const Bytes kDipSwitchRead = {0x19, 0x6E, 0x46, 0x2A};
Bytes failure_read(std::uint8_t output) { return {0x15, 0xA6, 0x46, output}; }
Bytes failure_write(std::uint8_t output) { return {0x16, 0xA2, 0x46, output}; }

struct SubTelegram {
  Bytes read_header;
  Bytes write_header;  // empty: read only
  std::size_t data_length;
};

// Which characteristic the input mode takes from a table: the family's mode codes.
enum class Characteristic { support_points, coefficients, neither };
constexpr std::array<std::uint8_t, 5> kSupportPointModes = {162, 163, 164, 168, 208};
constexpr std::array<std::uint8_t, 9> kCoefficientModes = {114, 115, 116, 120, 178, 179, 180, 184, 224};

// Support points (132 read, 133 write) and coefficients (134, 135): one record per index,
// [index, entries in use, table length, values], the values being x and y of a point or the
// coefficient. An entry is in use when its first value is not NaN.
struct Table {
  std::uint8_t read_command;
  std::uint8_t length;  // entries; also the third byte of every record
  std::size_t record_length;
  Characteristic kind;
};
constexpr Table kSupportPoints{.read_command = 132, .length = 10, .record_length = 11,
                               .kind = Characteristic::support_points};
constexpr Table kCoefficients{.read_command = 134, .length = 5, .record_length = 7,
                              .kind = Characteristic::coefficients};
constexpr std::size_t kValuesOffset = 3;

Response ok(const DeviceModel& device, Bytes data) { return {0, device.device_status(), std::move(data)}; }
Response refuse(const DeviceModel& device, std::uint8_t code) { return {code, device.device_status(), {}}; }

Bytes slice(ByteView bytes, std::size_t offset, std::size_t length) {
  const auto part = bytes.subspan(offset, length);
  return Bytes(part.begin(), part.end());
}

float float_at(const Bytes& bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits = bits << 8 | bytes.at(offset + i);
  return std::bit_cast<float>(bits);
}

Characteristic characteristic(const DeviceModel& device) {
  const std::uint8_t mode = device.data(kCommand141, kInputModeRead).at(0);
  if (std::ranges::find(kSupportPointModes, mode) != kSupportPointModes.end()) return Characteristic::support_points;
  if (std::ranges::find(kCoefficientModes, mode) != kCoefficientModes.end()) return Characteristic::coefficients;
  return Characteristic::neither;
}

// ---- command 141 -------------------------------------------------------------------------------

Bytes sub_reply(const Bytes& header, const Bytes& data) {
  Bytes out = header;
  out[1] = static_cast<std::uint8_t>(out[1] - 1);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(kSubReplyLength, 0);  // reserved
  return out;
}

Response answer_141(DeviceModel& device, const Request& request, const std::vector<SubTelegram>& subs) {
  if (request.data.size() < kHeaderLength) return refuse(device, kStatusTooFewDataBytes);
  const Bytes header = slice(request.data, 0, kHeaderLength);
  for (const auto& sub : subs) {
    if (header == sub.read_header) return ok(device, sub_reply(header, device.data(kCommand141, header)));
    if (!sub.write_header.empty() && header == sub.write_header) {
      if (request.data.size() < kHeaderLength + sub.data_length) return refuse(device, kStatusTooFewDataBytes);
      Bytes data = slice(request.data, kHeaderLength, sub.data_length);
      device.set_data(kCommand141, data, sub.read_header);
      return ok(device, sub_reply(header, data));
    }
  }
  return refuse(device, kStatusInvalidSelection);
}

// ---- support points and coefficients ------------------------------------------------------------

void recount(DeviceModel& device, const Table& table) {
  std::uint8_t in_use = 0;
  for (std::uint8_t i = 0; i < table.length; ++i) {
    if (!std::isnan(float_at(device.data(table.read_command, {i}), kValuesOffset))) ++in_use;
  }
  for (std::uint8_t i = 0; i < table.length; ++i) {
    Bytes record = device.data(table.read_command, {i});
    record[1] = in_use;
    record[2] = table.length;
    device.set_data(table.read_command, std::move(record), {i});
  }
}

// The reply of `own`'s read command carrying the data of `other`: index, `other`'s count,
// 0, then `other`'s values of the same index cut or filled with NaN to `own`'s length.
Bytes mixed_record(const DeviceModel& device, const Table& own, const Table& other, std::uint8_t index) {
  Bytes record = {index, device.data(other.read_command, {0}).at(1), 0};
  if (index < other.length) {
    const Bytes& theirs = device.data(other.read_command, {index});
    record.insert(record.end(), theirs.begin() + kValuesOffset, theirs.end());
  }
  while (record.size() < own.record_length) put_float(record, kNaN);
  record.resize(own.record_length);
  return record;
}

// Read and write handlers of one table. `other` is the second table of a model with both
// kinds; the input mode then decides which kind the device serves.
void add_table(DeviceModel& model, const Table& own, const Table* other) {
  model.add_read(own.read_command, {}, 1);
  model.add_handler(own.read_command, [own, other](DeviceModel& device, const Request& request) {
    if (request.data.empty()) return refuse(device, kStatusTooFewDataBytes);
    const std::uint8_t index = request.data[0];
    if (index >= own.length) return refuse(device, kStatusInvalidSelection);
    if (other && characteristic(device) == other->kind) {
      return ok(device, mixed_record(device, own, *other, index));
    }
    return ok(device, device.data(own.read_command, {index}));
  });
  const auto write_command = static_cast<std::uint8_t>(own.read_command + 1);
  model.add_write_handler(write_command, [own, other](DeviceModel& device, const Request& request) {
    if (request.data.size() < own.record_length) return refuse(device, kStatusTooFewDataBytes);
    const std::uint8_t index = request.data[0];
    if (index >= own.length) return refuse(device, kStatusInvalidSelection);
    if (other && characteristic(device) == other->kind) return refuse(device, kStatusAccessRestricted);
    Bytes record = device.data(own.read_command, {index});
    // The device keeps its own count and table length (bytes 1 and 2).
    const auto values = ByteView(request.data).subspan(kValuesOffset, own.record_length - kValuesOffset);
    std::copy(values.begin(), values.end(), record.begin() + kValuesOffset);
    device.set_data(own.read_command, std::move(record), {index});
    recount(device, own);
    return ok(device, device.data(own.read_command, {index}));
  });
}

// Factory tables: points x = 0, 10 .. 90 with y = 0, 25 .. 225; coefficients 1, 0.5 .. 0.0625.
void add_support_points_and_coefficients(DeviceModel& model, bool coefficients) {
  add_table(model, kSupportPoints, coefficients ? &kCoefficients : nullptr);
  for (std::uint8_t i = 0; i < kSupportPoints.length; ++i) {
    Bytes record = {i, 0, 0};
    put_float(record, 10.0f * static_cast<float>(i));
    put_float(record, 25.0f * static_cast<float>(i));
    model.add_record(kSupportPoints.read_command, {i}, record);
  }
  recount(model, kSupportPoints);
  if (!coefficients) return;
  add_table(model, kCoefficients, &kSupportPoints);
  for (std::uint8_t i = 0; i < kCoefficients.length; ++i) {
    Bytes record = {i, 0, 0};
    put_float(record, std::ldexp(1.0f, -i));
    model.add_record(kCoefficients.read_command, {i}, record);
  }
  recount(model, kCoefficients);
}

// ---- factory contents of the other commands ------------------------------------------------------

Bytes sensor_data(const SigoSensor& sensor, ByteView serial_number) {
  Bytes out(serial_number.begin(), serial_number.end());
  out.push_back(sensor.unit);
  put_float(out, sensor.upper);
  put_float(out, sensor.lower);
  put_float(out, sensor.min_span);
  return out;
}

// Command 63: output number, alarm selection, transfer function, unit, upper and lower range
// value, damping.
Bytes range_data(const SigoOutput& output) {
  Bytes out = {output.number, 0, 0, output.unit};
  put_float(out, output.upper);
  put_float(out, output.lower);
  put_float(out, 0.0f);
  return out;
}

Bytes failure_130_data(const SigoOutput& output) {
  Bytes out;
  for (float value : {output.undershoot, output.excess, output.cable_break, output.short_circuit}) {
    put_float(out, value);
  }
  out.push_back(output.mode);
  return out;
}

Bytes failure_141_data(const SigoOutput& output) {
  Bytes out;
  put_float(out, output.undershoot);
  put_float(out, output.excess);
  out.push_back(output.mode);
  return out;
}

Bytes input_141_data(const SigoInput& input) {
  Bytes out = {input.mode};
  put_float(out, input.cable_resistance);
  out.insert(out.end(), {input.cold_junction, input.unit, input.filter_level});
  return out;
}

// Command 138: index, switching behaviour, flags (bit 6 mode, 4 hold, 2 alarm, 0 inversion),
// switch-on and switch-off delay (tenths of a second), threshold 1 (or tendency time),
// hysteresis 1 (or tendency value), threshold 2, hysteresis 2. Relay 0 is a limit switch with
// mode, alarm and inversion set; relay 1 watches a window.
Bytes relay_data(std::uint8_t index) {
  const bool window = index == 1;
  Bytes out = {index, static_cast<std::uint8_t>(window ? 32 : 16), static_cast<std::uint8_t>(window ? 0x00 : 0x45)};
  put_be(out, window ? 0 : 10, 2);
  put_be(out, window ? 0 : 20, 2);
  const std::array<float, 4> window_values = {20.0f, 0.5f, 80.0f, 0.5f};
  const std::array<float, 4> limit_values = {50.0f, 1.0f, kNaN, kNaN};
  for (float value : window ? window_values : limit_values) put_float(out, value);
  return out;
}

// Command 140. Status codes: 1 yes, 2 no; relay codes: 0 no such relay, 1 on, 2 off.
Bytes status_data(const SigoModel& sigo) {
  auto relay = [&](int index) -> std::uint8_t { return index < sigo.relays ? 2 : 0; };
  if (sigo.status_length == 7) {
    // range undershoot, range excess, memory error; then the one relay: alarm, delay, hold,
    // switching state
    return {2, 2, 2, relay(0), relay(0), relay(0), relay(0)};
  }
  // range undershoot, range excess, wire break, short circuit, memory error; relay 1 and 2
  // each alarm, delay, hold, switching state
  return {2, 2, 2, 2, 2, relay(0), relay(0), relay(0), relay(0), relay(1), relay(1), relay(1), relay(1)};
}

// Command 3: loop current, then four unit codes each followed by its variable. The secondary
// variable is the electronics' temperature; the third and fourth are not used (unit 250).
Bytes measurement_data(const SigoMeasurement& measurement) {
  Bytes out;
  put_float(out, measurement.current);
  out.push_back(measurement.pv_unit);
  put_float(out, measurement.pv);
  out.push_back(32);
  put_float(out, 24.0f);
  for (int unused = 0; unused < 2; ++unused) {
    out.push_back(250);
    put_float(out, 0.0f);
  }
  return out;
}

}  // namespace

void add_sigo_commands(DeviceModel& model, const DeviceConfig& config) {
  const SigoModel* found = sigo_model(config.type_code);
  if (!found) return;
  const SigoModel& sigo = *found;

  // 14/35: the device keeps its own unit code; 35 sets the two limits and answers with that
  // unit code in front of them, whatever unit the request carried.
  model.add_read(14, sensor_data(sigo.sensor, slice(model.data(14), 0, 3)));
  model.add_write_handler(35, [](DeviceModel& device, const Request& request) {
    if (request.data.size() < 9) return refuse(device, kStatusTooFewDataBytes);
    Bytes sensor = device.data(14);
    std::copy(request.data.begin() + 1, request.data.begin() + 9, sensor.begin() + 4);
    Bytes echo = {sensor[3]};
    echo.insert(echo.end(), request.data.begin() + 1, request.data.begin() + 9);
    device.set_data(14, std::move(sensor));
    return ok(device, echo);
  });

  model.add_read(3, measurement_data(sigo.measurement));
  model.add_read(140, status_data(sigo));

  std::vector<SubTelegram> subs = {{kDipSwitchRead, {}, 2}};
  model.set_data(kCommand141, {config.dip_switches[0], config.dip_switches[1]}, kDipSwitchRead);

  if (sigo.mode_command == SigoModeCommand::mode_141) {
    subs.push_back({kInputModeRead, kInputModeWrite, 8});
    model.set_data(kCommand141, input_141_data(sigo.input), kInputModeRead);
  } else {
    model.add_read(136, {sigo.input.mode, sigo.input.filter_level});
    model.add_write(137, {.target = 136, .offset = 0, .length = 2});
  }

  if (!sigo.outputs.empty()) {
    // 65 writes output number, unit and the two range values: bytes 0 and 3 .. 11 of 63.
    Bytes numbers;
    for (const auto& output : sigo.outputs) numbers.push_back(output.number);
    model.add_read(63, {}, 1);
    model.add_write_handler(65, [numbers](DeviceModel& device, const Request& request) {
      if (request.data.size() < 10) return refuse(device, kStatusTooFewDataBytes);
      if (std::ranges::find(numbers, request.data[0]) == numbers.end()) {
        return refuse(device, kStatusInvalidSelection);
      }
      const Bytes selector = {request.data[0]};
      Bytes range = device.data(63, selector);
      std::copy(request.data.begin() + 1, request.data.begin() + 10, range.begin() + 3);
      device.set_data(63, std::move(range), selector);
      return ok(device, slice(request.data, 0, 10));
    });
  }
  for (const auto& output : sigo.outputs) {
    model.add_record(63, {output.number}, range_data(output));
    if (sigo.failure == SigoFailureCommand::failure_141) {
      subs.push_back({failure_read(output.number), failure_write(output.number), 9});
      model.set_data(kCommand141, failure_141_data(output), failure_read(output.number));
    }
  }
  if (sigo.failure == SigoFailureCommand::failure_130) {
    model.add_read(130, failure_130_data(sigo.outputs.at(0)));
    model.add_write(131, {.target = 130, .offset = 0, .length = 17});
  }

  if (sigo.relays > 0) {
    model.add_read(138, {}, 1);
    model.add_write(139, {.target = 138, .offset = 0, .length = 23, .selector_length = 1});
    for (std::uint8_t i = 0; i < sigo.relays; ++i) model.add_record(138, {i}, relay_data(i));
  }

  add_support_points_and_coefficients(model, sigo.coefficients);

  // A 141 request is a write when its header is one of the write headers.
  auto is_write = [subs](const Request& request) {
    if (request.data.size() < kHeaderLength) return false;
    const Bytes header = slice(request.data, 0, kHeaderLength);
    return std::ranges::any_of(subs, [&](const SubTelegram& sub) {
      return !sub.write_header.empty() && header == sub.write_header;
    });
  };
  model.add_write_handler(kCommand141, [subs = std::move(subs)](DeviceModel& device, const Request& request) {
    return answer_141(device, request, subs);
  }, is_write);
}

}  // namespace velmora::sim

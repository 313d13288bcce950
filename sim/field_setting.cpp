#include "sim/field_setting.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace velmora::sim {

namespace {

std::uint64_t parse_unsigned(std::string_view text, std::uint64_t max, std::string_view what) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    throw std::invalid_argument(std::string(what) + " must be a number from 0 to " + std::to_string(max) + ": " +
                                std::string(text));
  }
  return value;
}

float parse_float(std::string_view text) {
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("value must be a decimal number: " + std::string(text));
  }
  return value;
}

Bytes parse_hex(std::string_view text, std::string_view what) {
  try {
    Bytes bytes = from_hex(text);
    if (bytes.empty()) throw std::invalid_argument("empty");
    return bytes;
  } catch (const std::exception&) {
    throw std::invalid_argument(std::string(what) + " must be bytes in hex: " + std::string(text));
  }
}

// The bytes a named field's value takes.
Bytes encode(const StoredField& field, const std::string& value) {
  Bytes out;
  switch (field.type) {
    case FieldType::number: {
      const std::uint64_t max = field.width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * field.width)) - 1;
      const std::uint64_t number = parse_unsigned(value, max, field.name);
      for (std::size_t i = field.width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
      break;
    }
    case FieldType::float32:
      put_float(out, parse_float(value));
      break;
    case FieldType::packed_ascii:
      if (value.size() > field.width * 4 / 3) {
        throw std::invalid_argument(std::string(field.name) + " holds at most " + std::to_string(field.width * 4 / 3) +
                                    " characters: " + value);
      }
      out = pack_ascii(value, field.width);
      break;
  }
  return out;
}

}  // namespace

FieldSetting parse_field_setting(std::string_view text) {
  const auto colon = text.find(':');
  const auto equals = text.find('=', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || equals == std::string_view::npos || equals == colon + 1) {
    throw std::invalid_argument("a setting must be CMD[/SELECTOR]:FIELD=VALUE: " + std::string(text));
  }
  FieldSetting setting;
  std::string_view command = text.substr(0, colon);
  if (const auto slash = command.find('/'); slash != std::string_view::npos) {
    setting.selector = parse_hex(command.substr(slash + 1), "record selector");
    command = command.substr(0, slash);
  }
  setting.command = static_cast<std::uint8_t>(parse_unsigned(command, 255, "command"));
  const std::string_view field = text.substr(colon + 1, equals - colon - 1);
  if (field.front() == '@') {
    setting.offset = static_cast<std::size_t>(parse_unsigned(field.substr(1), 254, "byte offset"));
  } else {
    setting.field = std::string(field);
  }
  setting.value = std::string(text.substr(equals + 1));
  return setting;
}

void apply_field_setting(DeviceModel& model, const FieldSetting& setting) {
  const auto& stored = model.stored();
  const auto record = stored.find({setting.command, setting.selector});
  if (record == stored.end()) {
    throw std::invalid_argument("the device stores no data of command " + std::to_string(setting.command) +
                                (setting.selector.empty() ? std::string() : " record " + hex(setting.selector)));
  }
  std::size_t offset = 0;
  Bytes bytes;
  if (setting.offset) {
    offset = *setting.offset;
    bytes = parse_hex(setting.value, "value of @" + std::to_string(offset));
  } else {
    const auto& fields = model.fields();
    const auto field = std::ranges::find_if(fields, [&](const StoredField& f) {
      return f.command == setting.command && f.name == setting.field;
    });
    if (field == fields.end()) {
      std::string known;
      for (const auto& f : fields) {
        if (f.command == setting.command) known += (known.empty() ? "" : ", ") + std::string(f.name);
      }
      throw std::invalid_argument("command " + std::to_string(setting.command) + " has no field " + setting.field +
                                  (known.empty() ? " (name bytes as @N)" : " (fields: " + known + ")"));
    }
    offset = field->offset;
    bytes = encode(*field, setting.value);
  }
  Bytes data = record->second;
  if (offset + bytes.size() > data.size()) {
    throw std::invalid_argument("command " + std::to_string(setting.command) + " holds " + std::to_string(data.size()) +
                                " data bytes; the value does not fit at byte " + std::to_string(offset));
  }
  std::ranges::copy(bytes, data.begin() + static_cast<std::ptrdiff_t>(offset));
  // The device recomputes its CRC, except when the setting gives the CRC byte itself: then the
  // device holds a broken telegram.
  Bytes sealed = data;
  model.seal(setting.command, sealed);
  bool overwrites_given = false;
  for (std::size_t i = offset; i < offset + bytes.size(); ++i) overwrites_given = overwrites_given || sealed[i] != data[i];
  model.set_data(setting.command, overwrites_given ? std::move(data) : std::move(sealed), setting.selector);
}

}  // namespace velmora::sim

// Telegram base: the command numbers of one HART data set and its variables in wire order.
//
// Every telegram declares its fields once, in one ordered table of named fields. The read
// and write lists (wire order), the XML conversions, the web service's field listing and the
// tests all work from that table; single flags of a bit set appear in it as fields of their
// own (for example `alarm_trigger_sensor_error`).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/value.hpp"
#include "hart/variables.hpp"

namespace velmora::hart {

// Which of the telegram's lists a field belongs to.
enum class In { Read, Write, Both, Neither };

// A named field of a telegram: a whole variable or one flag of a bit set.
class TelegramField {
 public:
  TelegramField(std::string name, HartVariable* variable, In lists)
      : name_(std::move(name)), variable_(variable), lists_(lists) {}
  TelegramField(std::string name, BitSetBit bit) : name_(std::move(name)), variable_(&bit.bit_set()), bit_(bit) {}

  const std::string& name() const { return name_; }
  bool is_bit() const { return bit_.has_value(); }
  // The variable; for a single-flag field the bit set that holds the flag.
  HartVariable& variable() const { return *variable_; }
  const BitSetBit& bit() const { return *bit_; }
  // "Uint8", "EnumVariable", ... or "BitSetBit".
  std::string type_name() const { return is_bit() ? "BitSetBit" : variable_->type_name(); }
  In lists() const { return lists_; }

  Value get() const;
  void set(const Value& value) const;

 private:
  std::string name_;
  HartVariable* variable_;
  std::optional<BitSetBit> bit_;
  In lists_ = In::Neither;
};

class HartTelegram {
 public:
  virtual ~HartTelegram() = default;
  HartTelegram(const HartTelegram&) = delete;
  HartTelegram& operator=(const HartTelegram&) = delete;

  // The class name ("HartTelegram12And17"): the key of the telegram's field descriptions.
  const std::string& class_name() const { return class_name_; }
  // HART command numbers; none makes the telegram read-only or write-only.
  std::optional<std::uint8_t> COMMAND_CODE_READ;
  std::optional<std::uint8_t> COMMAND_CODE_WRITE;

  std::vector<HartVariable*> variable_read_list;
  std::vector<HartVariable*> variable_write_list;
  // Reply bytes behind the last read variable that are not interpreted.
  std::size_t additional_bytes = 0;
  // Data sent with the read command (an index selecting a support point or relay, ...).
  Bytes request_bytestream;
  // The second status byte of the last reply.
  std::uint8_t device_status = 0;

  virtual Bytes get_request_bytestream() const { return request_bytestream; }
  // The data of a write request: the write list's byte forms in list order.
  virtual Bytes to_bytes();
  // Fills the read list's variables in order from the reply data.
  virtual void from_bytes(ByteView data);
  // The reply data of a write exchange, adapted for the comparison with the data written.
  virtual Bytes custom_write_reply(ByteView data) const { return Bytes(data.begin(), data.end()); }

  // ---- Named fields, in declaration order ----
  const std::vector<TelegramField>& fields() const { return fields_; }
  const TelegramField* find_field(std::string_view name) const;
  // The field of this name; a name the telegram does not have is a ValueError.
  const TelegramField& field(std::string_view name) const;
  Value get(std::string_view name) const { return field(name).get(); }
  void set(std::string_view name, const Value& value) { field(name).set(value); }
  template <typename V>
  V& var(std::string_view name) const {
    auto* v = dynamic_cast<V*>(&field(name).variable());
    if (!v) throw std::logic_error("field " + std::string(name) + " of " + class_name_ + " has another type");
    return *v;
  }

 protected:
  HartTelegram(std::string class_name, std::optional<std::uint8_t> read, std::optional<std::uint8_t> write)
      : COMMAND_CODE_READ(read), COMMAND_CODE_WRITE(write), class_name_(std::move(class_name)) {}

  // Declares a field: creates its variable and appends it to the lists it belongs to.
  template <typename V, typename... Args>
  V& add(std::string name, In lists, Args&&... args) {
    auto owned = std::make_unique<V>(std::forward<Args>(args)...);
    V& ref = *owned;
    variables_.push_back(std::move(owned));
    if (lists == In::Read || lists == In::Both) variable_read_list.push_back(&ref);
    if (lists == In::Write || lists == In::Both) variable_write_list.push_back(&ref);
    fields_.emplace_back(std::move(name), &ref, lists);
    return ref;
  }
  // Declares a single-flag field of a bit set declared before.
  void add_bit(std::string name, BitSet8& set, int index) { fields_.emplace_back(std::move(name), set.get_bit(index)); }
  // Declares a bit set and, behind it, a field for each of its first flags (bit 0 first).
  BitSet8& add_bit_set(std::string name, In lists, std::initializer_list<const char*> bit_names) {
    BitSet8& set = add<BitSet8>(std::move(name), lists);
    int index = 0;
    for (const char* bit_name : bit_names) add_bit(bit_name, set, index++);
    return set;
  }

 private:
  std::string class_name_;
  std::vector<std::unique_ptr<HartVariable>> variables_;
  std::vector<TelegramField> fields_;
};

}  // namespace velmora::hart

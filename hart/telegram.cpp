/*
 * Reads and sets a telegram's fields by name, and turns its variables into request data and back,
 * with each variable handling its own bytes in list order.
 */
#include "hart/telegram.hpp"

#include "common/errors.hpp"

namespace velmora::hart {

Value TelegramField::get() const {
  if (bit_) return Value(bit_->get());
  return variable_->get();
}

void TelegramField::set(const Value& value) const {
  if (bit_) {
    // bit_ is const here while BitSetBit::set() is not; the copy points to the same bit set, so
    // the flag still lands there.
    BitSetBit bit = *bit_;
    bit.set(value);
  } else {
    variable_->set(value);
  }
}

Bytes HartTelegram::to_bytes() {
  if (variable_write_list.empty()) throw ValueError("variable_write_list is empty, check if it is a write-telegram.");
  Bytes out;
  for (const auto* v : variable_write_list) {
    auto b = v->to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

void HartTelegram::from_bytes(ByteView data) {
  if (variable_read_list.empty()) throw ValueError("variable_read_list is empty, check if it is a read-telegram.");
  // Each call takes its own bytes and hands on the rest; if one throws, the variables before it
  // keep their new values.
  for (auto* v : variable_read_list) data = v->from_bytes(data);
  if (data.size() != additional_bytes)
    throw LengthError("rawbytes is not empty, too many bytes received. Check variable_list.");
}

const TelegramField* HartTelegram::find_field(std::string_view name) const {
  for (const auto& f : fields_)
    if (f.name() == name) return &f;
  return nullptr;
}

const TelegramField& HartTelegram::field(std::string_view name) const {
  if (auto* f = find_field(name)) return *f;
  throw ValueError("Telegram " + class_name_ + " has no field " + std::string(name) + ".");
}

}  // namespace velmora::hart

// HART variables: one value each, checked on every set and every decoded reply, with a fixed
// byte form on the wire. A telegram's data is the concatenation of its variables' byte forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/narrow.hpp"
#include "common/util.hpp"
#include "common/value.hpp"

namespace velmora::hart {

using Choices = std::optional<std::vector<Value>>;

// While one lives on a thread, the variables decoded there take a device's values as they are,
// without their range, bound and choice checks: what a device holds must be readable even when
// it lies outside what may be written (the read before a write, so that the write can repair
// it). Values that are set are checked as always.
class DecodeAsFound {
 public:
  DecodeAsFound();
  ~DecodeAsFound();
  DecodeAsFound(const DecodeAsFound&) = delete;
  DecodeAsFound& operator=(const DecodeAsFound&) = delete;
  // Whether decoded values are checked on this thread now.
  static bool checking();

 private:
  bool previous_;
};

class HartVariable {
 public:
  virtual ~HartVariable() = default;
  HartVariable(const HartVariable&) = delete;
  HartVariable& operator=(const HartVariable&) = delete;

  // The exact class name ("Uint8", "HartString", "EnumVariable", ...): the web service
  // chooses a field's value handler by it.
  virtual const char* type_name() const { return "HartVariable"; }

  // Returns the value when it is acceptable, else throws. The base rule: a value outside a
  // non-empty choices list is refused.
  virtual Value check(const Value& value) const;
  virtual Bytes to_bytes() const;
  // Takes the value from the first bytelength() bytes and returns the rest.
  virtual ByteView from_bytes(ByteView bytes);
  virtual Value get() const { return value_; }
  virtual void set(const Value& value);
  // Stores a value as it is, without the checks of set(): for values that a program puts in
  // itself (the web service's default values), never for values from outside.
  void set_unchecked(const Value& value) { value_ = value; }

  virtual std::size_t bytelength() const { return 0; }
  const Choices& choices() const { return choices_; }
  bool read_only() const { return read_only_; }

 protected:
  explicit HartVariable(Choices choices) : choices_(std::move(choices)) {}
  void check_choices(const Value& value) const;
  // A value taken from a reply: check()ed, unless a DecodeAsFound is alive on this thread.
  Value decoded(const Value& value) const { return DecodeAsFound::checking() ? check(value) : value; }
  // The read-only test of set(): a ReadOnlyError for a read-only variable.
  void require_writable() const;
  void require_length(ByteView bytes) const;

  Value value_;
  Choices choices_;
  bool read_only_ = false;
};

// Unsigned integers of 1 to 4 bytes, big-endian unless told otherwise.
class Uint : public HartVariable {
 public:
  const char* type_name() const override { return "Uint"; }
  Value check(const Value& value) const override;
  Bytes to_bytes() const override;
  ByteView from_bytes(ByteView bytes) override;
  std::size_t bytelength() const override { return bytelength_; }

  // RANGE: lowest allowed value and exclusive upper limit.
  std::int64_t range_low() const { return 0; }
  std::int64_t range_high() const { return std::int64_t{1} << (8 * bytelength_); }
  const std::optional<std::int64_t>& lower_bound() const { return lower_bound_; }
  const std::optional<std::int64_t>& upper_bound() const { return upper_bound_; }
  // Models that allow another range than the telegram's default change the bounds after
  // construction; the held value is not checked again.
  void set_bounds(std::optional<std::int64_t> lower, std::optional<std::int64_t> upper) {
    lower_bound_ = lower;
    upper_bound_ = upper;
  }
  bool little_endian() const { return little_endian_; }
  std::int64_t as_int() const { return std::get<std::int64_t>(value_); }
  // The RANGE and bound rules of check() for an integer of any width (a product of file
  // values, say), with its true value in the messages; returns it once it passed.
  std::int64_t check_range(WideInt value) const;

 protected:
  Uint(std::size_t bytelength, const Value& value, std::optional<std::int64_t> lower_bound,
       std::optional<std::int64_t> upper_bound, Choices choices, bool read_only, const std::string& byteorder);

  std::size_t bytelength_;
  std::optional<std::int64_t> lower_bound_;
  std::optional<std::int64_t> upper_bound_;
  bool little_endian_ = false;
};

// Name is the name of the class being declared; it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELMORA_UINT_CLASS(Name, Bytes_)                                                             \
  class Name : public Uint {                                                                         \
   public:                                                                                           \
    static constexpr std::size_t BYTELENGTH = (Bytes_);                                              \
    explicit Name(const Value& value = std::int64_t{0}, std::optional<std::int64_t> lower_bound = {}, \
                  std::optional<std::int64_t> upper_bound = {}, Choices choices = {}, bool read_only = false, \
                  const std::string& byteorder = "big")                                              \
        : Uint(Bytes_, value, lower_bound, upper_bound, std::move(choices), read_only, byteorder) {}   \
    const char* type_name() const override { return #Name; }                                         \
  };
// NOLINTEND(bugprone-macro-parentheses)

VELMORA_UINT_CLASS(Uint16, 2)
VELMORA_UINT_CLASS(Uint24, 3)
VELMORA_UINT_CLASS(Uint32, 4)

class Uint8 : public Uint {
 public:
  static constexpr std::size_t BYTELENGTH = 1;
  explicit Uint8(const Value& value = std::int64_t{0}, std::optional<std::int64_t> lower_bound = {},
                 std::optional<std::int64_t> upper_bound = {}, Choices choices = {}, bool read_only = false,
                 const std::string& byteorder = "big")
      : Uint(1, value, lower_bound, upper_bound, std::move(choices), read_only, byteorder) {}
  const char* type_name() const override { return "Uint8"; }
};

class BitSet8;

// One flag of a bit set, exposed by telegrams as a named member of its own.
class BitSetBit {
 public:
  BitSetBit(BitSet8& set, int index) : set_(&set), index_(index) {}
  bool get() const;
  // A text counts as true exactly when its lower-case form is "true"; anything else that is
  // not a truth value is refused. The other seven flags keep their values.
  void set(const Value& value);
  std::string to_text() const { return get() ? "True" : "False"; }
  BitSet8& bit_set() const { return *set_; }
  int index() const { return index_; }

 private:
  BitSet8* set_;
  int index_;
};

// Eight flags in one byte, flag 0 in the least significant bit.
class BitSet8 : public Uint8 {
 public:
  explicit BitSet8(const std::vector<bool>& flags = std::vector<bool>(8, false));
  const char* type_name() const override { return "BitSet8"; }
  Value get() const override { return Value(flags()); }
  void set(const Value& value) override;
  std::vector<bool> flags() const;
  BitSetBit get_bit(int index);
};

// A code with its text form through a code table; the table's codes are the choices.
class EnumVariable : public Uint8 {
 public:
  explicit EnumVariable(const Value& value = std::int64_t{0}, std::optional<std::int64_t> lower_bound = {},
                        std::optional<std::int64_t> upper_bound = {}, std::optional<CodeTable> int_str_dict = {});
  const char* type_name() const override { return "EnumVariable"; }
  // A text is turned into its code first.
  void set(const Value& value) override;
  // A code gives its text; a text (any letter case) gives its code.
  Value convert_str_int(const Value& value) const;
  std::string to_text() const;
  const std::optional<CodeTable>& int_str_dict() const { return int_str_dict_; }

 private:
  std::optional<CodeTable> int_str_dict_;
};

class HartBoolean : public EnumVariable {
 public:
  explicit HartBoolean(const Value& value = std::int64_t{0}, std::optional<CodeTable> int_str_dict = {});
  const char* type_name() const override { return "HartBoolean"; }
};

// IEEE 754 single precision, big-endian; the value is held as a double.
class Float32 : public HartVariable {
 public:
  static constexpr std::size_t BYTELENGTH = 4;
  static constexpr double RANGE_LOW = -3.4028235e+38;
  static constexpr double RANGE_HIGH = 3.4028235e+38;
  explicit Float32(const Value& value = 0.0, std::optional<double> lower_bound = {},
                   std::optional<double> upper_bound = {}, Choices choices = {}, bool read_only = false);
  const char* type_name() const override { return "Float32"; }
  Value check(const Value& value) const override;
  // A NaN means "not set" only for a variable that starts out as NaN (support points,
  // coefficients, relay thresholds); any other variable refuses it here, so that no NaN from a
  // file, a project or a request reaches the device. A NaN that the device itself reports is
  // taken by from_bytes() as it is.
  void set(const Value& value) override;
  // The byte form; a NaN is always the quiet NaN 7F C0 00 00, whatever its sign or payload.
  Bytes to_bytes() const override;
  ByteView from_bytes(ByteView bytes) override;
  std::size_t bytelength() const override { return BYTELENGTH; }
  const std::optional<double>& lower_bound() const { return lower_bound_; }
  const std::optional<double>& upper_bound() const { return upper_bound_; }
  // Whether NaN ("not set") is a value this variable may be set to.
  bool nan_allowed() const { return nan_allowed_; }
  // See Uint::set_bounds.
  void set_bounds(std::optional<double> lower, std::optional<double> upper) {
    lower_bound_ = lower;
    upper_bound_ = upper;
  }
  double as_double() const { return std::get<double>(value_); }

 private:
  std::optional<double> lower_bound_;
  std::optional<double> upper_bound_;
  bool nan_allowed_ = false;
};

// The message of a NaN given to a variable that cannot be "not set".
inline constexpr const char* kNanNotAllowedText = "Value has to be a number, but is NaN";

// Text in packed ASCII: four six-bit characters in three bytes.
class HartString : public HartVariable {
 public:
  explicit HartString(const Value& value = std::string(), std::size_t bytelength = 24, bool read_only = false);
  const char* type_name() const override { return "HartString"; }
  Value check(const Value& value) const override;
  // Fills the text with blanks up to bytelength / 3 + bytelength characters: devices fill the
  // space behind a short text with characters of their own otherwise.
  void set(const Value& value) override;
  Bytes to_bytes() const override;
  ByteView from_bytes(ByteView bytes) override;
  std::size_t bytelength() const override { return bytelength_; }
  std::size_t max_characters() const { return bytelength_ * 4 / 3; }
  const std::string& text() const { return std::get<std::string>(value_); }

  static Bytes encode_packed_ascii(const std::string& text, std::size_t bytelength);
  static std::string convert_to_str(ByteView bytes);

 private:
  std::size_t bytelength_;
};

// A calendar date: day, month, year - 1900 in three bytes.
class HartDate : public HartVariable {
 public:
  static constexpr std::size_t BYTELENGTH = 3;
  static constexpr int RANGE_YEAR_LOW = 1900;
  static constexpr int RANGE_YEAR_HIGH = 2155;
  explicit HartDate(const Value& value = Date{2040, 1, 1}, bool read_only = false);
  const char* type_name() const override { return "HartDate"; }
  Value check(const Value& value) const override;
  Bytes to_bytes() const override;
  ByteView from_bytes(ByteView bytes) override;
  std::size_t bytelength() const override { return BYTELENGTH; }
  Date date() const { return std::get<Date>(value_); }
};

}  // namespace velmora::hart

/*
 * Turns typed values into the fixed byte forms of HART telegrams and back, and refuses values that
 * break a variable's rules. A value given by a caller goes through set() and the class's check()
 * into value_, which to_bytes() later serialises. A reply takes the other way: from_bytes() tests
 * the length, assembles the value, passes it through decoded() and returns the remaining bytes, so
 * that variables can be read one after another from one buffer. Whether decoded() checks depends
 * on a flag per thread, which DecodeAsFound switches off for its lifetime. Rejections are
 * exceptions thrown before value_ is assigned, so a variable keeps its old value when a set or a
 * decode fails.
 */
#include "hart/variables.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "common/errors.hpp"
#include "common/narrow.hpp"
#include "common/unicode.hpp"

namespace velmora::hart {

namespace {

std::string short_stream_text(std::size_t given, std::size_t needed) {
  return fmt::format("Bytestream is shorter than the minimum length {} < {}", given, needed);
}

// One flag per thread, so lifting the checks for a read on one thread leaves decoding on other
// threads as strict as before.
thread_local bool decode_checks = true;

}  // namespace

// Remembers the flag it found instead of assuming true, so scopes can nest: with two alive, the
// end of the inner one restores false and only the end of the outer one restores true. This relies
// on destruction in reverse order, on the thread that constructed them.
DecodeAsFound::DecodeAsFound() : previous_(decode_checks) { decode_checks = false; }
DecodeAsFound::~DecodeAsFound() { decode_checks = previous_; }
bool DecodeAsFound::checking() { return decode_checks; }

// ---- HartVariable ----------------------------------------------------------------------------

void HartVariable::check_choices(const Value& value) const {
  // No list and an empty list mean the same: no restriction by choices.
  if (!choices_ || choices_->empty()) return;
  for (const auto& c : *choices_)
    if (values_equal(c, value)) return;
  throw ValueError(fmt::format("Value has to be in choices {}, but is {}", list_repr(*choices_), velmora::to_text(value)));
}

Value HartVariable::check(const Value& value) const {
  check_choices(value);
  return value;
}

// The base class has no byte form; a concrete variable has to override this and from_bytes().
Bytes HartVariable::to_bytes() const { throw NotImplementedError("Wrong execution level."); }

ByteView HartVariable::from_bytes(ByteView) { throw NotImplementedError("Wrong execution level."); }

void HartVariable::set(const Value& value) {
  require_writable();
  // check() is virtual and returns the value to store, which may differ from the one given: Uint
  // turns a bool into an integer here. If it throws, value_ stays as it was.
  value_ = check(value);
}

void HartVariable::require_writable() const {
  if (read_only_) throw ReadOnlyError("Value is read only, it can not be changed.");
}

// Only a minimum is demanded. Extra bytes are normal, since they belong to the variables that
// follow in the telegram.
void HartVariable::require_length(ByteView bytes) const {
  if (bytes.size() < bytelength()) throw ValueError(short_stream_text(bytes.size(), bytelength()));
}

// ---- Uint ------------------------------------------------------------------------------------

Uint::Uint(std::size_t bytelength, const Value& value, std::optional<std::int64_t> lower_bound,
           std::optional<std::int64_t> upper_bound, Choices choices, bool read_only, const std::string& byteorder)
    : HartVariable(std::move(choices)),
      bytelength_(bytelength),
      lower_bound_(lower_bound),
      upper_bound_(upper_bound),
      little_endian_(unicode::lower(byteorder) == "little") {
  // The constructor stores directly instead of calling set(), so a read-only variable can still
  // receive its initial value. That value has to pass the same checks as a later one.
  value_ = Uint::check(value);
  read_only_ = read_only;
}

Value Uint::check(const Value& value) const {
  check_choices(value);
  std::int64_t v;
  // A bool is stored as 0 or 1 in an int64, because as_int() expects exactly that alternative in
  // value_.
  if (auto b = std::get_if<bool>(&value)) {
    v = *b ? 1 : 0;
  } else if (auto i = std::get_if<std::int64_t>(&value)) {
    v = *i;
  } else {
    throw TypeError("Value has to be of type int");
  }
  return Value(check_range(v));
}

std::int64_t Uint::check_range(WideInt v) const {
  // The width limit comes first and its upper end is exclusive: a two-byte variable takes 65535
  // and refuses 65536. The optional bounds can only narrow this range further, never widen it.
  if (v < range_low() || v >= range_high())
    throw ValueError(
        fmt::format("value has to be in range {} to {}, but is {}", range_low(), range_high(), decimal_text(v)));
  if (lower_bound_ && v < *lower_bound_)
    throw ValueError(
        fmt::format("Value has to be higher or same as lower bound {}, but is {}", *lower_bound_, decimal_text(v)));
  // A value equal to the upper bound is accepted.
  if (upper_bound_ && v > *upper_bound_)
    throw ValueError(
        fmt::format("Value has to be lower than upper bound {}, but is {}", *upper_bound_, decimal_text(v)));
  // Within RANGE, so at most four bytes wide.
  return narrow_or_throw<std::int64_t>(v, "Value");
}

// Walks from the least significant byte upwards and picks the position by byte order. With two
// bytes, 0x0102 gives 02 first, which goes to index 1 in big-endian and index 0 in little-endian
// order.
Bytes Uint::to_bytes() const {
  auto v = static_cast<std::uint64_t>(as_int());
  Bytes out(bytelength_);
  for (std::size_t i = 0; i < bytelength_; ++i) {
    auto byte = static_cast<std::uint8_t>(v >> (8 * i));
    out[little_endian_ ? i : bytelength_ - 1 - i] = byte;
  }
  return out;
}

ByteView Uint::from_bytes(ByteView bytes) {
  require_length(bytes);
  std::uint64_t v = 0;
  // Reads the most significant byte first in either order, so each step shifts and appends. The
  // little-endian bytes 01 02 are visited as 02, 01 and give 0x0201.
  for (std::size_t i = 0; i < bytelength_; ++i) {
    std::uint8_t byte = bytes[little_endian_ ? bytelength_ - 1 - i : i];
    v = v << 8 | byte;
  }
  // At most four bytes were gathered, so the conversion to a signed 64-bit integer cannot turn
  // negative.
  value_ = decoded(Value(static_cast<std::int64_t>(v)));
  return bytes.subspan(bytelength_);
}

// ---- BitSet8 ---------------------------------------------------------------------------------

BitSet8::BitSet8(const std::vector<bool>& flags) : Uint8(std::int64_t{0}) { BitSet8::set(Value(flags)); }

// Replaces the whole byte: a list shorter than eight clears the flags it does not mention. For
// example {true, false, true} sets bits 0 and 2 and stores 5.
void BitSet8::set(const Value& value) {
  auto list = std::get_if<std::vector<bool>>(&value);
  if (!list) throw ValueError("list_of_booleans contains sth. different than true or false");
  if (list->size() > 8)
    throw ValueError("Length of list_of_booleans is longer than eight,can not save this in one byte.");
  if (list->empty()) throw ValueError("list_of_booleans is empty, it needs one to eight flags.");
  std::int64_t v = 0;
  for (std::size_t i = 0; i < list->size(); ++i)
    if ((*list)[i]) v |= std::int64_t{1} << i;
  value_ = Uint::check(Value(v));
}

// The result has eight entries whatever the length of the list last set, so callers may index 0 to
// 7 without a size test.
std::vector<bool> BitSet8::flags() const {
  std::vector<bool> out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = (as_int() >> i) & 1;
  return out;
}

// The returned bit points back to this set instead of copying it, so it must not outlive the set.
// The range test belongs here because BitSetBit itself indexes without one.
BitSetBit BitSet8::get_bit(int index) {
  if (index > 7 || index < 0)
    throw ValueError("Index of BitSetBit can not be higher than eight,can not save this in one byte.");
  return BitSetBit(*this, index);
}

bool BitSetBit::get() const { return set_->flags()[static_cast<std::size_t>(index_)]; }

void BitSetBit::set(const Value& value) {
  bool flag;
  if (auto text = std::get_if<std::string>(&value)) {
    flag = is_true_text(*text);
  } else if (auto b = std::get_if<bool>(&value)) {
    flag = *b;
  } else {
    throw ValueError(fmt::format("Value {} is not of type boolean.", velmora::to_text(value)));
  }
  // Read, change, write back: the full list of eight goes through BitSet8::set(), which would
  // clear the other flags if only this one were passed.
  auto flags = set_->flags();
  flags[static_cast<std::size_t>(index_)] = flag;
  set_->set(Value(flags));
}

// ---- EnumVariable ----------------------------------------------------------------------------

namespace {

// A missing or empty table yields no choices, so such an enum accepts any code that its range and
// bounds allow.
Choices codes_of(const std::optional<CodeTable>& table) {
  if (!table || table->empty()) return std::nullopt;
  std::vector<Value> codes;
  for (const auto& [code, text] : *table) codes.emplace_back(code);
  return codes;
}

}  // namespace

// The base class is initialised before the member, so codes_of() reads the table before it is
// moved away. The initial value must already be a code; only set() translates texts.
EnumVariable::EnumVariable(const Value& value, std::optional<std::int64_t> lower_bound,
                           std::optional<std::int64_t> upper_bound, std::optional<CodeTable> int_str_dict)
    : Uint8(value, lower_bound, upper_bound, codes_of(int_str_dict)), int_str_dict_(std::move(int_str_dict)) {}

// The direction follows from the type of the value. With {0: 'false', 1: 'true'}, 1 gives "true"
// and "true" gives 1. For a code listed twice the first entry wins, and a value without a match
// ends in the error that prints the table.
Value EnumVariable::convert_str_int(const Value& value) const {
  if (!int_str_dict_ || int_str_dict_->empty())
    throw ValueError(
        fmt::format("Conversion of integer-value {} to str failed, because int_str_dict is None.", velmora::to_text(value)));
  if (is_int(value) || is_bool(value)) {
    for (const auto& [code, text] : *int_str_dict_)
      if (values_equal(value, Value(code))) return Value(text);
  }
  if (auto text = std::get_if<std::string>(&value)) {
    if (auto found = code_for_text(*int_str_dict_, *text)) return Value(*found);
  }
  std::string table = "{";
  for (std::size_t i = 0; i < int_str_dict_->size(); ++i) {
    if (i) table += ", ";
    table += fmt::format("{}: '{}'", (*int_str_dict_)[i].first, (*int_str_dict_)[i].second);
  }
  table += "}";
  throw ValueError(fmt::format("Value \"{}\" not in dict of allowed values: {}. Check if value is correct.",
                               velmora::to_text(value), table));
}

void EnumVariable::set(const Value& value) {
  if (is_text(value)) {
    // The translated code still runs through the usual set(), so read-only state, bounds and
    // choices apply to texts as well.
    Uint8::set(convert_str_int(value));
  } else {
    Uint8::set(value);
  }
}

std::string EnumVariable::to_text() const {
  if (!int_str_dict_ || int_str_dict_->empty())
    throw ValueError(fmt::format(
        "EnumVariable with value {} has no int_str_dict. No string representation can be returned.", as_int()));
  for (const auto& [code, text] : *int_str_dict_)
    if (code == as_int()) return text;
  // Reachable although the codes are the choices: a value decoded under DecodeAsFound or stored by
  // set_unchecked() may be missing from the table.
  throw ValueError(fmt::format("EnumVariable with value {} has no text in its int_str_dict.", as_int()));
}

// The false/true table is used only when no table is passed. A table that is passed but empty is
// kept, which leaves the variable without choices and without texts.
HartBoolean::HartBoolean(const Value& value, std::optional<CodeTable> int_str_dict)
    : EnumVariable(value, std::nullopt, std::nullopt,
                   int_str_dict ? std::move(int_str_dict) : CodeTable{{0, "false"}, {1, "true"}}) {}

// ---- Float32 ---------------------------------------------------------------------------------

Float32::Float32(const Value& value, std::optional<double> lower_bound, std::optional<double> upper_bound,
                 Choices choices, bool read_only)
    : HartVariable(std::move(choices)), lower_bound_(lower_bound), upper_bound_(upper_bound) {
  value_ = Float32::check(value);
  // Decided once, from the initial value. Later decodes and changes of the bounds do not alter
  // whether set() accepts NaN.
  nan_allowed_ = std::isnan(as_double());
  read_only_ = read_only;
}

void Float32::set(const Value& value) {
  require_writable();
  auto checked = check(value);
  // The test sits in set() and not in check(), because from_bytes() also uses check() and has to
  // let a NaN from the device through.
  if (!nan_allowed_ && std::isnan(std::get<double>(checked))) throw ValueError(kNanNotAllowedText);
  value_ = std::move(checked);
}

Value Float32::check(const Value& value) const {
  check_choices(value);
  auto d = std::get_if<double>(&value);
  // Integers are refused too: a caller has to pass 1.0, not 1.
  if (!d) throw TypeError("Value has to be of type float");
  double v = *d;
  // Comparisons with NaN are false: NaN passes the range and the bounds; it marks unset
  // support points and coefficients.
  if (v < RANGE_LOW || v >= RANGE_HIGH)
    throw ValueError(fmt::format("Float-value has to be in range {} to {}, but is {}", format_float(RANGE_LOW),
                                 format_float(RANGE_HIGH), format_float(v)));
  if (lower_bound_ && v < *lower_bound_)
    throw ValueError(fmt::format("Value has to be higher or same than lower bound {}, but is {}",
                                 format_float(*lower_bound_), format_float(v)));
  if (upper_bound_ && v > *upper_bound_)
    throw ValueError(fmt::format("Value has to be lower than upper bound {}, but is {}", format_float(*upper_bound_),
                                 format_float(v)));
  return value;
}

Bytes Float32::to_bytes() const {
  constexpr std::uint32_t kQuietNan = 0x7FC00000;
  // The cast rounds to single precision, while value_ keeps the double that was set. A variable
  // set to 0.1 therefore holds a slightly different number once its own bytes are decoded again.
  auto bits = std::isnan(as_double()) ? kQuietNan : std::bit_cast<std::uint32_t>(static_cast<float>(as_double()));
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

ByteView Float32::from_bytes(ByteView bytes) {
  require_length(bytes);
  // Each byte is widened to 32 unsigned bits before the shift, so a first byte of 0x80 or more
  // does not reach the sign bit of an int. 3F 80 00 00 becomes 1.0.
  std::uint32_t bits = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
                       std::uint32_t{bytes[3]};
  value_ = decoded(Value(static_cast<double>(std::bit_cast<float>(bits))));
  return bytes.subspan(BYTELENGTH);
}

// ---- HartString ------------------------------------------------------------------------------

namespace {

// Packed ASCII covers 0x20 to 0x5F; < = > are not allowed in device texts.
bool allowed_character(char32_t c) { return c >= 0x20 && c <= 0x5F && c != '<' && c != '=' && c != '>'; }

}  // namespace

HartString::HartString(const Value& value, std::size_t bytelength, bool read_only)
    : HartVariable(std::nullopt), bytelength_(bytelength) {
  // Stores the text as given; the filling with blanks happens in set() only.
  value_ = HartString::check(value);
  read_only_ = read_only;
}

Value HartString::check(const Value& value) const {
  check_choices(value);
  auto text = std::get_if<std::string>(&value);
  if (!text) throw TypeError(fmt::format("Value {} has to be of type str", velmora::to_text(value)));
  // Lengths count characters, not bytes: "ÄÄÄÄÄ" is five characters, all of them forbidden.
  const std::u32string characters = unicode::code_points(*text);
  // Compares in units of bits without a division, so no rounding is involved: 24 bytes hold 32
  // characters (96 <= 96), and 33 are refused (99 > 96).
  if (characters.size() * 3 > bytelength_ * 4) throw ValueError("String is too long, not enough bytes to save it.");
  std::string forbidden;
  // Gathers all offending characters, so that one message names them together. Lower-case letters
  // are among them, as they lie above 0x5F.
  for (char32_t c : characters) {
    if (allowed_character(c)) continue;
    if (!forbidden.empty()) forbidden += ' ';
    forbidden += unicode::to_utf8(c);
  }
  if (!forbidden.empty()) throw ValueError("String contains forbidden character(s): " + forbidden);
  return value;
}

void HartString::set(const Value& value) {
  require_writable();
  std::string text = std::get<std::string>(check(value));
  // Every allowed character is one byte long, so bytes count characters here.
  std::size_t filled = bytelength_ / 3 + bytelength_;
  if (text.size() < filled) text.append(filled - text.size(), ' ');
  value_ = Value(std::move(text));
}

// Keeps the low six bits of each character and writes them without gaps, highest bit first. "AB"
// becomes 000001 000010, so the bytes start with 04 20. Bits behind the text stay zero, and a zero
// group reads back as '@'.
Bytes HartString::encode_packed_ascii(const std::string& text, std::size_t bytelength) {
  Bytes out(bytelength, 0);
  std::size_t bit = 0;
  for (char c : text) {
    auto six = static_cast<std::uint8_t>(c) & 0x3F;
    for (int b = 5; b >= 0; --b, ++bit) {
      // A text longer than the space is cut off here without an error; the length rule is enforced
      // by check().
      if (bit >= bytelength * 8) return out;
      if ((six >> b) & 1) out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  return out;
}

std::string HartString::convert_to_str(ByteView bytes) {
  std::string out;
  // The division drops leftover bits that do not make a whole character: three bytes give four
  // characters, four bytes give five.
  std::size_t groups = bytes.size() * 8 / 6;
  for (std::size_t g = 0; g < groups; ++g) {
    unsigned six = 0;
    for (std::size_t b = 0; b < 6; ++b) {
      std::size_t bit = g * 6 + b;
      six = six << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    }
    // Restores the bit lost in packing. Codes with 0x20 set are blanks, digits and punctuation and
    // stay as they are; the others return to 0x40 to 0x5F, so 1 becomes 'A'.
    out += static_cast<char>((six & 0x20) ? six : six + 0x40);
  }
  return out;
}

Bytes HartString::to_bytes() const { return encode_packed_ascii(text(), bytelength_); }

ByteView HartString::from_bytes(ByteView bytes) {
  require_length(bytes);
  // The unpacked text can contain < = >, which check() refuses unless a DecodeAsFound is alive.
  value_ = decoded(Value(convert_to_str(bytes.first(bytelength_))));
  return bytes.subspan(bytelength_);
}

// ---- HartDate --------------------------------------------------------------------------------

HartDate::HartDate(const Value& value, bool read_only) : HartVariable(std::nullopt) {
  value_ = HartDate::check(value);
  read_only_ = read_only;
}

Value HartDate::check(const Value& value) const {
  auto d = std::get_if<Date>(&value);
  // A day or month outside the calendar would not survive the narrowing into its byte.
  if (!d || !is_calendar_date(d->year, d->month, d->day)) throw TypeError(fmt::format("Value {} has to be of type date", velmora::to_text(value)));
  if (d->year < RANGE_YEAR_LOW || d->year > RANGE_YEAR_HIGH)
    throw ValueError(fmt::format("Year in HartDate-Variables has to be in range of {} to {}, but is {}",
                                 RANGE_YEAR_LOW, RANGE_YEAR_HIGH, d->year));
  return value;
}

// The year limits of check() are exactly what the last byte can hold, 0 to 255 after subtracting
// 1900. 1 January 2040 becomes 01 01 8C.
Bytes HartDate::to_bytes() const {
  auto d = date();
  return {static_cast<std::uint8_t>(d.day), static_cast<std::uint8_t>(d.month),
          static_cast<std::uint8_t>(d.year - 1900)};
}

ByteView HartDate::from_bytes(ByteView bytes) {
  require_length(bytes);
  int day = bytes[0], month = bytes[1], year = bytes[2] + 1900;
  // These two tests run even under DecodeAsFound, since they come before decoded(): bytes that
  // form no calendar date are always refused. Any year byte is acceptable, as it gives 1900 to
  // 2155.
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  if (!is_calendar_date(year, month, day)) throw ValueError("day is out of range for month");
  value_ = decoded(Value(Date{year, month, day}));
  return bytes.subspan(BYTELENGTH);
}

}  // namespace velmora::hart

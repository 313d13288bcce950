/*
 * Moves a device's characteristic, held as support points or polynomial coefficients, between
 * indexed telegrams, the family file and converted projects. Each telegram handles its own entry,
 * while the wrappers loop over their telegrams and apply the rules that concern the whole set.
 * Imports fill the telegrams first and check afterwards; exports may first blank the held values,
 * depending on the operation mode. NaN stands for an unset value throughout.
 */
#include "devices/sigo/sigo_support_points.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/errors.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices::sigo {

using hart::In;

namespace {

// "QNAN" marks a value that is not set in converted projects.
bool is_qnan(const std::string& text) { return text == "QNAN"; }

std::vector<Value> choice_list(std::initializer_list<std::int64_t> list) {
  std::vector<Value> out;
  for (auto code : list) out.emplace_back(code);
  return out;
}

// The reply data with its second and third byte replaced, for the echo comparison.
Bytes with_count_bytes(ByteView data, std::uint8_t second, std::uint8_t third) {
  Bytes copy(data.begin(), data.end());
  // The size tests prevent writing past the end of a short reply, which keeps its length and so
  // cannot equal a full telegram.
  if (copy.size() > 1) copy[1] = second;
  if (copy.size() > 2) copy[2] = third;
  return copy;
}

// The caller gets the sent bytes in place of the device's echo, so a difference shows up only in
// the warning.
Bytes differing_echo(Bytes sent, const std::string& identifier) {
  eprint("WARNING: Differences in data_in_reply and data_to_write for " + identifier +
         ". Please check why the data differs.");
  return sent;
}

}  // namespace

// ---- One support point -----------------------------------------------------------------------

SigoTelegramSupportPoint::SigoTelegramSupportPoint(int point_index)
    : hart::HartTelegram("SigoTelegramSupportPoint", 132, 133),
      index(add<hart::Uint8>("index", In::Both, std::int64_t{point_index}, 0, 9)),
      fixed_byte(add<hart::Uint8>("fixed_byte", In::Both, std::int64_t{0}, std::nullopt, std::nullopt,
                                  choice_list({0, 10}))) {
  // Declaration order is wire order: index, used count, fixed byte, x, y.
  request_bytestream = index.to_bytes();
}

// An echo that differs only in the second and third byte is accepted silently. If 3, 0, 0, x, y
// was sent and 3, 10, 10, x, y comes back, the copy with 0 and 0 put in equals the sent bytes. A
// different index, x, y or length is not masked and takes the warning path.
Bytes SigoTelegramSupportPoint::custom_write_reply(ByteView data) const {
  Bytes sent = write_list_bytes(*this);
  Bytes reply(data.begin(), data.end());
  if (reply == sent) return reply;
  if (sent.size() > 2 && with_count_bytes(data, sent[1], sent[2]) == sent) return sent;
  return differing_echo(sent, identifier(static_cast<int>(index.as_int())));
}

void SigoTelegramSupportPoint::build_device_data_xml(XmlElement support_points) {
  XmlElement point = support_points.append_child("SupportPoint" + std::to_string(index.as_int()));
  double x = sup_point_x.as_double();
  point.set_attribute("x", xml_number(x));
  point.set_attribute("y", std::isnan(x) ? "NaN" : xml_number(sup_point_y.as_double()));
}

void SigoTelegramSupportPoint::extract_device_data_xml(const XmlElement& support_points) {
  XmlElement point = required_child(support_points, "SupportPoint" + std::to_string(index.as_int()));
  sup_point_x.set(Value(number_attribute(point, "x")));
  sup_point_y.set(Value(number_attribute(point, "y")));
}

void SigoTelegramSupportPoint::extract_device_data_old_xml(const XmlDocument& tree) {
  ProjectSource project(tree);
  // Projects count points from 1, telegrams from 0: index 0 reads IN_P1X and IN_P1Y, index 9 reads
  // IN_P10X and IN_P10Y.
  std::string n = std::to_string(index.as_int() + 1);
  std::string x = project.text("Support points", "IN_P" + n + "X", "Support point " + n + " x");
  // x decides for the whole point: if it is QNAN, the project's y entry is not read.
  if (is_qnan(x)) {
    sup_point_x.set(Value(NOT_SET));
    sup_point_y.set(Value(NOT_SET));
    return;
  }
  sup_point_x.set(Value(parse_number(x)));
  sup_point_y.set(Value(project.number("Support points", "IN_P" + n + "Y", "Support point " + n + " y")));
}

// ---- One coefficient -------------------------------------------------------------------------

SigoTelegramCoefficient::SigoTelegramCoefficient(int coefficient_index)
    : hart::HartTelegram("SigoTelegramCoefficient", 134, 135),
      index(add<hart::Uint8>("index", In::Both, std::int64_t{coefficient_index}, 0, 4)),
      fixed_byte(add<hart::Uint8>("fixed_byte", In::Both, std::int64_t{0}, std::nullopt, std::nullopt,
                                  choice_list({0, 5}))) {
  request_bytestream = index.to_bytes();
}

// The two bytes become 0 whatever was sent, whereas a support point puts in the sent values. A
// silent match therefore needs 0 in number_of_used_coefficients and fixed_byte, their declared
// defaults.
Bytes SigoTelegramCoefficient::custom_write_reply(ByteView data) const {
  Bytes sent = write_list_bytes(*this);
  Bytes reply = with_count_bytes(data, 0, 0);
  if (reply == sent) return reply;
  return differing_echo(sent, identifier(static_cast<int>(index.as_int())));
}

void SigoTelegramCoefficient::build_device_data_xml(XmlElement coefficients) {
  coefficients.set_attribute(letter(), xml_number(coefficient.as_double()));
}

void SigoTelegramCoefficient::extract_device_data_xml(const XmlElement& coefficients) {
  coefficient.set(Value(number_attribute(coefficients, letter().c_str())));
}

void SigoTelegramCoefficient::extract_device_data_old_xml(const XmlDocument& tree) {
  std::string i = std::to_string(index.as_int());
  // Coefficients count from 0 in projects too: index 4 reads POLY_KOEFF4. The group name is a
  // lookup key, spelling included.
  std::string text = ProjectSource(tree).text("Polynomial coeffizients", "POLY_KOEFF" + i, "Coefficient n" + i);
  coefficient.set(Value(is_qnan(text) ? NOT_SET : parse_number(text)));
}

// ---- Support-point wrapper -------------------------------------------------------------------

SigoTelegramSupportPoints::SigoTelegramSupportPoints(int count) : nr_of_sp(count) {
  // The index field is declared for 0 to 9, so 10 is the largest count that fits.
  for (int i = 0; i < count; ++i)
    dict_of_sp.insert(SigoTelegramSupportPoint::identifier(i), std::make_shared<SigoTelegramSupportPoint>(i));
}

// The two passes complement each other. With x values 1, NaN, 0 the first finds nothing, because
// both comparisons involve NaN, but the count then rejects one unset point of three. The values 0,
// 5, 5 already fail in the first pass, at point 2.
void SigoTelegramSupportPoints::check() const {
  for (int i = 1; i < nr_of_sp; ++i) {
    double x = point(i).sup_point_x.as_double();
    double previous = point(i - 1).sup_point_x.as_double();
    // A comparison with NaN is false: unset points pass here and are counted below.
    if (x <= previous)
      throw ValueError(fmt::format("SupportPoint x-values have to increase constant SupportPoint{} has x-value {}, "
                                   "which is lower/same than x-value {} of SupportPoint{}",
                                   i, format_float(x), format_float(previous), i - 1));
  }
  int unset = 0;
  for (int i = 0; i < nr_of_sp; ++i) unset += std::isnan(point(i).sup_point_x.as_double()) ? 1 : 0;
  if (unset > 0 && unset < nr_of_sp)
    throw ValueError("Some support-point x-values are nan, but not all. All or no support-points have to be set.");
}

void SigoTelegramSupportPoints::build_device_data_xml(XmlElement support_points, const OpModeVariable& mode) {
  // Blanking changes the telegram objects themselves, so the old values are gone after the export,
  // not just left out of the file.
  if (!mode.has_support_points()) {
    for (auto& [id, p] : dict_of_sp) {
      p->sup_point_x.set(Value(NOT_SET));
      p->sup_point_y.set(Value(NOT_SET));
    }
  }
  // Blanked points pass, since all are unset. Checking before the loop means that a rejected set
  // adds no SupportPoint child.
  check();
  for (auto& [id, p] : dict_of_sp) p->build_device_data_xml(support_points);
}

void SigoTelegramSupportPoints::extract_device_data_xml(const XmlElement& input) {
  XmlElement support_points = required_child(input, "SupportPoints");
  for (auto& [id, p] : dict_of_sp) p->extract_device_data_xml(support_points);
  // The check compares neighbours and so needs every point loaded; when it throws, the telegrams
  // already hold the rejected values.
  check();
}

void SigoTelegramSupportPoints::extract_device_data_old_xml(const XmlDocument& tree) {
  for (auto& [id, p] : dict_of_sp) p->extract_device_data_old_xml(tree);
  check();
}

// ---- Coefficient wrapper ---------------------------------------------------------------------

SigoTelegramCoefficients::SigoTelegramCoefficients(int count) : nr_of_co(count) {
  for (int i = 0; i < count; ++i)
    dict_of_co.insert(SigoTelegramCoefficient::identifier(i), std::make_shared<SigoTelegramCoefficient>(i));
}

// There is no order rule here, only the count of NaN values: with five coefficients, 0 or 5 unset
// pass and 1 to 4 throw.
void SigoTelegramCoefficients::check() const {
  int unset = 0;
  for (int i = 0; i < nr_of_co; ++i) unset += std::isnan(coefficient(i).coefficient.as_double()) ? 1 : 0;
  if (unset > 0 && unset < nr_of_co)
    throw DataError(401, "Some coefficient-values are nan, but not all.All or no coefficients have to be set.");
}

void SigoTelegramCoefficients::build_device_data_xml(XmlElement coefficients, const OpModeVariable& mode) {
  // Unlike the support points, the check sees the values as the device sent them.
  check();
  // A partly unset set has already thrown by now, even in a mode that would blank it. Blanked
  // coefficients still get their attribute in the loop below.
  if (!mode.has_coefficients())
    for (auto& [id, c] : dict_of_co) c->coefficient.set(Value(NOT_SET));
  for (auto& [id, c] : dict_of_co) c->build_device_data_xml(coefficients);
}

void SigoTelegramCoefficients::extract_device_data_xml(const XmlElement& coefficients) {
  for (auto& [id, c] : dict_of_co) c->extract_device_data_xml(coefficients);
  check();
}

void SigoTelegramCoefficients::extract_device_data_old_xml(const XmlDocument& tree) {
  for (auto& [id, c] : dict_of_co) c->extract_device_data_old_xml(tree);
  check();
}

}  // namespace velmora::devices::sigo

// Support points (132/133) and polynomial coefficients (134/135) of the SIGO family: one
// indexed telegram per point or coefficient, and the wrappers that bundle all of a device's
// points and coefficients with their checks and their parts of the family file.
//
// When the input operation mode uses one kind of characteristic, the device answers the read
// commands of the other kind with data of the kind in use. The wrappers therefore blank (set
// to NaN) every value of the kind that the mode does not use before it goes into a file; the
// family leaves the telegrams of that kind out of a write (SigoDevices).
#pragma once

#include <memory>
#include <string>

#include "common/ordered_map.hpp"
#include "devices/sigo/sigo_telegrams.hpp"
#include "devices/sigo/sigo_variables.hpp"

namespace velmora::devices::sigo {

class SigoTelegramSupportPoint : public hart::HartTelegram, public SigoXmlForm {
 public:
  explicit SigoTelegramSupportPoint(int index);
  static std::string identifier(int index) { return "SigoTelegramSupportPoint" + std::to_string(index); }

  hart::Uint8& index;
  // The device reports how many points are in use and 0 or 10 in the third byte; neither is
  // part of the file, so a write sends what the object holds.
  hart::Uint8& number_of_used_support_points =
      add<hart::Uint8>("number_of_used_support_points", hart::In::Both, std::int64_t{0}, 0, 10);
  hart::Uint8& fixed_byte;
  hart::Float32& sup_point_x = add<hart::Float32>("sup_point_x", hart::In::Both, NOT_SET);
  hart::Float32& sup_point_y = add<hart::Float32>("sup_point_y", hart::In::Both, NOT_SET);

  // The device answers command 133 with its own second and third byte.
  Bytes custom_write_reply(ByteView data) const override;
  // Appends "SupportPoint{index}" with "x" and "y" to the "SupportPoints" element; both are
  // "NaN" when x is not set.
  void build_device_data_xml(XmlElement support_points) override;
  void extract_device_data_xml(const XmlElement& support_points) override;
  void extract_device_data_old_xml(const XmlDocument& tree) override;
};

class SigoTelegramCoefficient : public hart::HartTelegram, public SigoXmlForm {
 public:
  explicit SigoTelegramCoefficient(int index);
  static std::string identifier(int index) { return "SigoTelegramCoefficient" + std::to_string(index); }
  // Coefficient i is attribute "a" + i of "PolynomialCoefficients".
  std::string letter() const { return std::string(1, static_cast<char>('a' + index.as_int())); }

  hart::Uint8& index;
  hart::Uint8& number_of_used_coefficients =
      add<hart::Uint8>("number_of_used_coefficients", hart::In::Both, std::int64_t{0}, 0, 10);
  hart::Uint8& fixed_byte;
  hart::Float32& coefficient = add<hart::Float32>("coefficient", hart::In::Both, NOT_SET);

  // The second and third byte of the reply count as 0.
  Bytes custom_write_reply(ByteView data) const override;
  // Sets its letter attribute on the "PolynomialCoefficients" element.
  void build_device_data_xml(XmlElement coefficients) override;
  void extract_device_data_xml(const XmlElement& coefficients) override;
  void extract_device_data_old_xml(const XmlDocument& tree) override;
};

// All support points of a device (10 in every model).
class SigoTelegramSupportPoints {
 public:
  explicit SigoTelegramSupportPoints(int nr_of_sp = 10);
  const int nr_of_sp;
  // "SigoTelegramSupportPoint0" ... in index order.
  OrderedMap<std::shared_ptr<SigoTelegramSupportPoint>> dict_of_sp;
  SigoTelegramSupportPoint& point(int index) const { return *dict_of_sp.at(SigoTelegramSupportPoint::identifier(index)); }

  // x values must increase strictly, and be all set or all unset (NaN); y is not tested.
  void check() const;
  // Fills the "SupportPoints" element; in a mode without support points every point is
  // blanked first. The check runs after the blanking.
  void build_device_data_xml(XmlElement support_points, const OpModeVariable& mode);
  // Reads the "SupportPoints" child of the input element, then checks.
  void extract_device_data_xml(const XmlElement& input);
  void extract_device_data_old_xml(const XmlDocument& tree);
};

// All polynomial coefficients of a device (5 where a model has them).
class SigoTelegramCoefficients {
 public:
  explicit SigoTelegramCoefficients(int nr_of_co = 5);
  const int nr_of_co;
  OrderedMap<std::shared_ptr<SigoTelegramCoefficient>> dict_of_co;
  SigoTelegramCoefficient& coefficient(int index) const {
    return *dict_of_co.at(SigoTelegramCoefficient::identifier(index));
  }

  // All set or all unset: otherwise DataError 401.
  void check() const;
  // Checks the values as read, then blanks them in a mode without coefficients, then fills
  // the "PolynomialCoefficients" element.
  void build_device_data_xml(XmlElement coefficients, const OpModeVariable& mode);
  // Reads the "PolynomialCoefficients" element itself, then checks.
  void extract_device_data_xml(const XmlElement& coefficients);
  void extract_device_data_old_xml(const XmlDocument& tree);
};

}  // namespace velmora::devices::sigo

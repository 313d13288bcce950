// Universal and common-practice HART telegrams shared by all device families, and the
// maker-specific version command 150.
#pragma once

#include "hart/telegram.hpp"

namespace velmora::hart {

// Command 0, read unique identifier: 17 data bytes.
class HartResponse0 : public HartTelegram {
 public:
  HartResponse0();
  Uint8& expansion = add<Uint8>("expansion", In::Read);
  Uint8& manufacturer_id = add<Uint8>("manufacturer_id", In::Read);
  // The device-type code that identifies the model.
  Uint8& manufacturer_devtype = add<Uint8>("manufacturer_devtype", In::Read);
  Uint8& number_of_preambles = add<Uint8>("number_of_preambles", In::Read);
  Uint8& universal_command_rev = add<Uint8>("universal_command_rev", In::Read);
  Uint8& transmitter_specific_command_rev = add<Uint8>("transmitter_specific_command_rev", In::Read);
  Uint8& sw_rev = add<Uint8>("sw_rev", In::Read);
  Uint8& hw_rev = add<Uint8>("hw_rev", In::Read);
  Uint8& dev_function_flags = add<Uint8>("dev_function_flags", In::Read);
  Uint24& dev_id = add<Uint24>("dev_id", In::Read);
  Uint8& min_resp_preamble = add<Uint8>("min_resp_preamble", In::Read);
  Uint8& max_number_xmtrvar = add<Uint8>("max_number_xmtrvar", In::Read);
  Uint16& config_change_cnt = add<Uint16>("config_change_cnt", In::Read);
  Uint8& ext_dev_status = add<Uint8>("ext_dev_status", In::Read);
};

// Command 16, read final assembly number. 16777215 marks a time relay; a KORU device that
// answers with the time relay's device-type code has another number.
class HartResponse16 : public HartTelegram {
 public:
  HartResponse16();
  Uint24& assembly_nr = add<Uint24>("assembly_nr", In::Read);
};

// Command 12 reads and command 17 writes the 32-character message.
class HartTelegram12And17 : public HartTelegram {
 public:
  HartTelegram12And17();
  HartString& message = add<HartString>("message", In::Both, std::string(), 24);
};

// Command 13 reads and command 18 writes tag, descriptor and date.
class HartTelegram13And18 : public HartTelegram {
 public:
  HartTelegram13And18();
  HartString& tag = add<HartString>("tag", In::Both, std::string(), 6);
  HartString& descriptor = add<HartString>("descriptor", In::Both, std::string(), 12);
  HartDate& date = add<HartDate>("date", In::Both, Date{2040, 1, 1});
};

// Command 1, primary variable; taken as an unsigned 32-bit integer.
class HartResponse1 : public HartTelegram {
 public:
  HartResponse1();
  Uint8& pv_units_code = add<Uint8>("pv_units_code", In::Read);
  Uint32& prim_var = add<Uint32>("prim_var", In::Read);
};

// Command 3, current and the four dynamic variables with their unit codes.
class HartResponse3 : public HartTelegram {
 public:
  HartResponse3();
  Float32& current_ma = add<Float32>("current_ma", In::Read);
  Uint8& pv_units_code = add<Uint8>("pv_units_code", In::Read);
  Float32& primary_var = add<Float32>("primary_var", In::Read);
  Uint8& sv_units_code = add<Uint8>("sv_units_code", In::Read);
  Float32& second_var = add<Float32>("second_var", In::Read);
  Uint8& tv_unit_code = add<Uint8>("tv_unit_code", In::Read);
  Float32& third_var = add<Float32>("third_var", In::Read);
  Uint8& fv_units_code = add<Uint8>("fv_units_code", In::Read);
  Float32& fourth_var = add<Float32>("fourth_var", In::Read);
};

// Command 14 reads the sensor information (16 bytes); command 35 writes units and the two
// limits only (9 bytes).
class HartTelegram14and35 : public HartTelegram {
 public:
  HartTelegram14and35();
  Uint24& sens_ser_nr = add<Uint24>("sens_ser_nr", In::Read);
  Uint8& range_units_code = add<Uint8>("range_units_code", In::Both);
  Float32& up_sens_limit = add<Float32>("up_sens_limit", In::Both);
  Float32& low_sens_limit = add<Float32>("low_sens_limit", In::Both);
  Float32& min_span = add<Float32>("min_span", In::Read);

 protected:
  explicit HartTelegram14and35(std::string class_name);
};

// Command 15, output information.
class HartResponse15 : public HartTelegram {
 public:
  HartResponse15();
  Uint8& alarm_sel_code = add<Uint8>("alarm_sel_code", In::Read);
  Uint8& trans_func_code = add<Uint8>("trans_func_code", In::Read);
  Uint8& range_units_code = add<Uint8>("range_units_code", In::Read);
  Float32& up_range_val = add<Float32>("up_range_val", In::Read);
  Float32& low_range_val = add<Float32>("low_range_val", In::Read);
  Float32& damping_val = add<Float32>("damping_val", In::Read);
  Uint8& write_prot_code = add<Uint8>("write_prot_code", In::Read);
  Uint8& priv_lab_dist_code = add<Uint8>("priv_lab_dist_code", In::Read);
};

// Maker-specific command 150: firmware version and its date.
class HartResponse150 : public HartTelegram {
 public:
  HartResponse150();
  Uint8& version_major = add<Uint8>("version_major", In::Read);
  Uint8& version_minor = add<Uint8>("version_minor", In::Read);
  Uint16& version_build = add<Uint16>("version_build", In::Read);
  HartDate& version_date = add<HartDate>("version_date", In::Read, Date{2040, 1, 1});
};

}  // namespace velmora::hart

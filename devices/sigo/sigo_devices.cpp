/*
 * Implements one device class for a family of converters whose differences come from a SigoModel
 * record. The constructor turns that record into telegrams kept by id in telegram_dict, and
 * saving, loading, project import and measuring work on these or on fresh reply telegrams. Support
 * points and coefficients are owned by sp10telegram and co5telegram and entered into the same map,
 * so a write can leave one kind out and a later download can put it back. The operation mode
 * decides which kind a write keeps, so it must be set before validate runs.
 */
#include "devices/sigo/sigo_devices.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "devices/file_values.hpp"
#include "hart/standard_telegrams.hpp"

namespace velmora::devices::sigo {

namespace fs = std::filesystem;

namespace {

// Builds the telegram for one row of the model table. The row's number goes to the kinds that
// exist per output or switch, such as 1 and 2 for the two outputs of SIGO_AASP; the code tables
// come from the model, so telegrams of one kind can accept different modes in different models.
std::shared_ptr<hart::HartTelegram> make_telegram(const TelegramEntry& entry, const SigoModel& model) {
  switch (entry.kind) {
    case TelegramEntry::OutputRange:
      return std::make_shared<SigoTelegramAnalogOutputRangeInfo>(entry.number);
    case TelegramEntry::FailureBehavior:
      return std::make_shared<SigoTelegramFailureBehavior>(model.output_modes);
    case TelegramEntry::FailureBehavior141:
      return std::make_shared<SigoTelegram141FailureBehavior>(entry.number, model.output_modes);
    case TelegramEntry::LimitSwitch:
      return std::make_shared<SigoTelegramLimitSwitch>(entry.number);
    case TelegramEntry::OperationMode141:
      return std::make_shared<SigoTelegram141InputOperationMode>(model.operation_modes, model.support_point_codes,
                                                                 model.coefficient_codes, model.unit_codes,
                                                                 model.mode_in_project);
    case TelegramEntry::OperationMode136:
      return std::make_shared<SigoTelegramInputAnalogOperationmode>(model.operation_modes, model.support_point_codes);
  }
  // Reached only when the kind matches none of the cases, which is an error in the model table and
  // not in user data.
  throw std::logic_error("unknown telegram kind of " + entry.id);
}

// Bounds are stored as doubles for both number types. For integer fields they are cut toward zero,
// so 10.9 would become 10, and an absent bound stays absent. A field of another type is an error
// in the model table.
void change_bounds(hart::HartVariable& variable, const BoundChange& change) {
  auto whole = [](const std::optional<double>& v) {
    return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt;
  };
  if (auto* f = dynamic_cast<hart::Float32*>(&variable)) {
    f->set_bounds(change.lower, change.upper);
  } else if (auto* u = dynamic_cast<hart::Uint*>(&variable)) {
    u->set_bounds(whole(change.lower), whole(change.upper));
  } else {
    throw std::logic_error("no bounds on " + change.telegram + "." + change.field);
  }
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

SigoDevices::SigoDevices(const SigoModel& model, const std::optional<std::string>& port,
                         std::optional<fs::path> conf_path)
    : SigoDevices(model, link_for(port), std::move(conf_path)) {}

// The order of the body matters: the fixed telegrams come first, then those of the model, then the
// points and coefficients, and last the bounds, which look up telegrams by id.
SigoDevices::SigoDevices(const SigoModel& model, std::unique_ptr<HartProtocol> link, std::optional<fs::path> conf_path)
    : HartPwDevices(model.info, std::move(link), std::move(conf_path)), model_(model) {
  add_telegram<hart::HartResponse0>("HartResponse0");
  add_telegram<hart::HartTelegram12And17>("HartTelegram12And17");
  add_telegram<hart::HartTelegram13And18>("HartTelegram13And18");
  add_telegram<SigoTelegram14and35>("SigoTelegram14and35");
  add_telegram<hart::HartResponse16>("HartResponse16");
  add_telegram<SigoTelegram141ReadDipSwitches>("SigoTelegram141ReadDipSwitches");
  // With a link, construction already talks to the device, and an active switch ends it with
  // DataError 402, so no object comes into being. Without a link the check is left out and the
  // object can still work on files.
  if (hartprot()) check_for_active_dip_switches();

  // A null co5telegram marks a model without coefficients; the methods below test it before each
  // use.
  if (model.coefficients) co5telegram = std::make_unique<SigoTelegramCoefficients>(5);
  for (const auto& entry : model.telegrams) {
    telegram_dict.insert(entry.id, make_telegram(entry, model));
    // Remembers which telegram carries the mode, because its id differs between models, for
    // example SigoTelegramInputAnalogOperationmode in SIGO_AA and
    // SigoTelegram141InputOperationMode in SIGO_AALS.
    if (entry.kind == TelegramEntry::OperationMode141 || entry.kind == TelegramEntry::OperationMode136)
      mode_telegram_id_ = entry.id;
  }
  // The map gets the same telegram objects that sp10telegram holds. Erasing an id from the map
  // therefore does not destroy the point, and restore_sp_co_telegrams can enter it again.
  for (auto& [id, point] : sp10telegram.dict_of_sp) telegram_dict.insert(id, point);
  if (co5telegram)
    for (auto& [id, coefficient] : co5telegram->dict_of_co) telegram_dict.insert(id, coefficient);
  for (const auto& change : model.bounds)
    change_bounds(telegram<hart::HartTelegram>(change.telegram).field(change.field).variable(), change);
}

// The two mode telegrams name their mode field differently, so the telegram's class picks the
// field name. Callers get a reference to the live variable and see a mode that was just loaded.
OpModeVariable& SigoDevices::operation_mode() const {
  auto& t = telegram<hart::HartTelegram>(mode_telegram_id_);
  const char* field = dynamic_cast<SigoTelegramInputAnalogOperationmode*>(&t) ? "sensor_mode" : "operation_mode";
  return t.var<OpModeVariable>(field);
}

// An id whose telegram has no XML form makes the reference cast throw std::bad_cast, so the ids in
// the model's relays, outputs and project steps must name telegrams that have one.
SigoXmlForm& SigoDevices::xml_form(const std::string& telegram_id) const {
  return dynamic_cast<SigoXmlForm&>(telegram<hart::HartTelegram>(telegram_id));
}

void SigoDevices::check_for_active_dip_switches() {
  auto& dip = telegram<SigoTelegram141ReadDipSwitches>("SigoTelegram141ReadDipSwitches");
  link().read_telegram(dip, ADDRESS());
  // One switch other than 0 is enough to refuse the device.
  if (dip.s_1.as_int() != 0 || dip.s_2.as_int() != 0)
    throw DataError(402, DEVICE_IDENTIFIER() +
                             " has active dip-switches. Device is not in DTM-mode and can't be parametrized. Switch "
                             "all dip-switches to Off to fix this error.");
}

// ---- The common part of the file and of projects ---------------------------------------------

void SigoDevices::build_identification_xml(XmlElement root) {
  auto& identity = telegram<hart::HartResponse0>("HartResponse0");
  auto& message = telegram<hart::HartTelegram12And17>("HartTelegram12And17");
  auto& tag = telegram<hart::HartTelegram13And18>("HartTelegram13And18");
  auto& assembly = telegram<hart::HartResponse16>("HartResponse16");
  root.set_attribute("id", DEVICE_TYPE());
  root.set_attribute("fileVersion", "1.0");
  XmlElement identification = root.append_child("DeviceIdentification");
  identification.set_attribute("date", format_long_date(tag.date.date()));
  identification.set_attribute("message", message.message.text());
  identification.set_attribute("protocolVersion", std::to_string(identity.sw_rev.as_int()));
  identification.set_attribute("tag", tag.tag.text());
  identification.set_attribute("deviceDescriptor", tag.descriptor.text());
  identification.set_attribute("assemblyNr", std::to_string(assembly.assembly_nr.as_int()));
}

void SigoDevices::extract_identification_xml(const XmlElement& root) {
  XmlElement identification = required_child(root, "DeviceIdentification");
  auto& tag = telegram<hart::HartTelegram13And18>("HartTelegram13And18");
  std::string date_text = required_attribute(identification, "date");
  auto date = parse_long_date(date_text);
  // The date is checked before the first value is set, so a bad date leaves the telegrams as they
  // were.
  if (!date) throw ValueError(fmt::format("time data '{}' does not match format '%d %B, %Y'", date_text));
  tag.date.set(Value(*date));
  telegram<hart::HartTelegram12And17>("HartTelegram12And17")
      .message.set(Value(convert_string_to_max_length(Value(required_attribute(identification, "message")), 32)));
  // The software revision of command 0 is what the file calls protocolVersion;
  // build_identification_xml writes it from the same field.
  telegram<hart::HartResponse0>("HartResponse0").sw_rev.set(Value(integer_attribute(identification, "protocolVersion")));
  tag.tag.set(Value(convert_string_to_max_length(Value(required_attribute(identification, "tag")), 8)));
  tag.descriptor.set(
      Value(convert_string_to_max_length(Value(required_attribute(identification, "deviceDescriptor")), 16)));
  // Command 16 is read only: the number stays in memory and goes back into the next file.
  auto assembly = identification.attribute("assemblyNr");
  // A file without the number, or with an empty one, loads too and keeps the assembly number
  // already in memory.
  if (assembly && !assembly->empty())
    telegram<hart::HartResponse16>("HartResponse16").assembly_nr.set(Value(parse_decimal(*assembly)));
}

// Reads the part that projects of all models share. The limits 32, 8 and 16 are the HART lengths
// of message, tag and descriptor, the same as for configuration files.
void SigoDevices::extract_identification_old_xml(const XmlDocument& tree) {
  ProjectSource project(tree);
  const std::string group = "Device identification";
  auto& tag = telegram<hart::HartTelegram13And18>("HartTelegram13And18");
  std::string date_text = project.text(group, "DEV_DATE", "Date");
  auto date = parse_lenient_date(date_text);
  if (!date) throw ValueError("Unknown string format: " + date_text);
  tag.date.set(Value(*date));
  telegram<hart::HartTelegram12And17>("HartTelegram12And17")
      .message.set(Value(convert_string_to_max_length(Value(project.text(group, "DEV_MESSAGE", "Message")), 32)));
  tag.tag.set(Value(convert_string_to_max_length(Value(project.text(group, "DEV_TAG", "Tag (measuring point id)")), 8)));
  tag.descriptor.set(
      Value(convert_string_to_max_length(Value(project.text(group, "DEV_DESC", "Device descriptor")), 16)));
  telegram<hart::HartResponse16>("HartResponse16")
      .assembly_nr.set(Value(project.integer(group, "DEV_ORDERNO", "Order number")));
  // The sensor limits are read here for every model, which is why the project steps of the models
  // need not list this telegram.
  telegram<SigoTelegram14and35>("SigoTelegram14and35").extract_device_data_old_xml(tree);
}

// ---- The model's body ------------------------------------------------------------------------

std::vector<std::string> SigoDevices::input_telegrams() const {
  // This order affects only the saved file, where the elements appear in the order they are built;
  // xml_to_param does not use it.
  if (model_.limits_before_mode) return {"SigoTelegram14and35", mode_telegram_id_};
  return {mode_telegram_id_, "SigoTelegram14and35"};
}

XmlDocument SigoDevices::param_to_xml() {
  XmlDocument doc = XmlDocument::with_root("Device");
  XmlElement root = doc.root();
  build_identification_xml(root);

  XmlElement input = root.append_child("Input");
  for (const auto& id : input_telegrams()) xml_form(id).build_device_data_xml(input);
  // The mode is passed along because the points and coefficients are written in relation to it.
  sp10telegram.build_device_data_xml(input.append_child("SupportPoints"), operation_mode());
  if (co5telegram) co5telegram->build_device_data_xml(input.append_child("PolynomialCoefficients"), operation_mode());

  // The Relays element is left out entirely for a model without relays, and xml_to_param asks for
  // it under the same condition.
  if (!model_.relays.empty()) {
    XmlElement relays = root.append_child("Relays");
    for (const auto& id : model_.relays) xml_form(id).build_device_data_xml(relays);
  }
  // One element per output: SIGO_AASP gets Output1 and Output2, each with its own range and
  // failure telegram.
  for (const auto& output : model_.outputs) {
    XmlElement element = root.append_child(output.name);
    for (const auto& id : output.telegrams) xml_form(id).build_device_data_xml(element);
  }
  return doc;
}

void SigoDevices::xml_to_param(const XmlDocument& tree) {
  XmlElement root = tree.root();
  extract_identification_xml(root);

  // Reading takes the operation mode first in every model.
  XmlElement input = required_child(root, "Input");
  xml_form(mode_telegram_id_).extract_device_data_xml(input);
  xml_form("SigoTelegram14and35").extract_device_data_xml(input);
  // The points are given Input itself, while the coefficients below are given their own child
  // element.
  sp10telegram.extract_device_data_xml(input);
  if (co5telegram) co5telegram->extract_device_data_xml(required_child(input, "PolynomialCoefficients"));

  if (!model_.relays.empty()) {
    XmlElement relays = required_child(root, "Relays");
    for (const auto& id : model_.relays) xml_form(id).extract_device_data_xml(relays);
  }
  for (const auto& output : model_.outputs) {
    XmlElement element = required_child(root, output.name);
    for (const auto& id : output.telegrams) xml_form(id).extract_device_data_xml(element);
  }
}

void SigoDevices::old_xml_to_param(const XmlDocument& tree) {
  extract_identification_old_xml(tree);
  for (const auto& step : model_.project_steps) {
    // CHARACTERISTIC is a marker in the step list and no telegram id, so it must be caught before
    // xml_form looks it up.
    if (step != CHARACTERISTIC) {
      xml_form(step).extract_device_data_old_xml(tree);
    } else if (!co5telegram) {
      // Without coefficients there is nothing to choose, so the points are read whatever the mode
      // is. SIGO_AA relies on this: its steps put the characteristic before the mode, which at
      // that moment is not yet the project's.
      sp10telegram.extract_device_data_old_xml(tree);
    } else {
      // The mode read just before decides which kind the project carries.
      if (operation_mode().has_support_points()) sp10telegram.extract_device_data_old_xml(tree);
      // The two tests are independent, so a mode with neither kind reads neither.
      if (operation_mode().has_coefficients()) co5telegram->extract_device_data_old_xml(tree);
    }
  }
}

// ---- Writing and reading ---------------------------------------------------------------------

void SigoDevices::validate() {
  // Only the first case changes state: it takes telegrams out of the map and blanks values, which
  // download or download_written later undo. The other two only check, and a validation value not
  // listed here passes without a check.
  switch (model_.validation) {
    case Validation::AdaptSupportPointsAndCoefficients:
      adapt_telegram_dict_sp_co_for_writing();
      break;
    case Validation::CheckSupportPoints:
      if (operation_mode().has_support_points()) sp10telegram.check();
      break;
    case Validation::CheckParallelExistence:
      check_sp_co_parallel_existence();
      break;
  }
}

void SigoDevices::check_sp_co_parallel_existence() {
  // NaN stands for a value that is not set. Only the x of the first point and the first
  // coefficient are looked at, as signs that their kind is in use.
  bool points = !std::isnan(sp10telegram.point(0).sup_point_x.as_double());
  bool coefficients = co5telegram && !std::isnan(co5telegram->coefficient(0).coefficient.as_double());
  if (points && coefficients)
    throw FileError(306, "Writing failed. Reason: It's not allowed to set support-point values and polynomial "
                         "coefficient values parallel. Adapt your configuration.");
}

void SigoDevices::adapt_telegram_dict_sp_co_for_writing() {
  // The device must not receive writes of the kind the mode does not use, not even NaN.
  const OpModeVariable& mode = operation_mode();
  // Telegram ids start with the name of their kind, so a prefix selects all telegrams of the
  // unused one. A mode with points drops the coefficients, a mode with coefficients only drops the
  // points, and a mode with neither leaves the map alone.
  const char* unused = mode.has_support_points() ? "SigoTelegramCoefficient"
                       : mode.has_coefficients() ? "SigoTelegramSupportPoint"
                                                 : nullptr;
  if (!unused) return;
  // The ids are collected first because erasing from the map while looping over it would disturb
  // the loop.
  std::vector<std::string> removed;
  for (const auto& [id, t] : telegram_dict)
    if (starts_with(id, unused)) removed.push_back(id);
  // Saves the old value before blanking it. The stored pointer stays valid after the erase because
  // sp10telegram or co5telegram still holds the telegram.
  auto blank = [this](hart::HartVariable& variable) {
    blanked_values_.emplace_back(&variable, variable.get());
    variable.set(Value(NOT_SET));
  };
  for (const auto& id : removed) {
    telegram_dict.erase(id);
    if (mode.has_support_points()) {
      if (auto* c = co5telegram ? co5telegram->dict_of_co.find(id) : nullptr) blank((*c)->coefficient);
      sp10telegram.check();
    } else {
      auto& point = *sp10telegram.dict_of_sp.at(id);
      blank(point.sup_point_x);
      blank(point.sup_point_y);
      if (co5telegram) co5telegram->check();
    }
  }
}

// Puts both kinds back into the map from their owners, whichever one was removed; values are not
// touched here.
void SigoDevices::restore_sp_co_telegrams() {
  for (auto& [id, point] : sp10telegram.dict_of_sp) telegram_dict.insert(id, point);
  if (co5telegram)
    for (auto& [id, coefficient] : co5telegram->dict_of_co) telegram_dict.insert(id, coefficient);
}

void SigoDevices::download() {
  // A full read fetches the values anew, so the saved ones are dropped and not put back. Both
  // kinds must be in the map again before the base class starts reading.
  blanked_values_.clear();
  restore_sp_co_telegrams();
  HartPwDevices::download();
}

void SigoDevices::download_written() {
  // The kind a write left out (adapt_telegram_dict_sp_co_for_writing) was not sent: the
  // device still holds what was read, so that comes back into the map, as after a full read.
  restore_sp_co_telegrams();
  // A point that held 4.0 before the write was blanked to NOT_SET and becomes 4.0 again here,
  // without the check that set makes.
  for (auto& [variable, value] : blanked_values_) variable->set_unchecked(value);
  // Emptied so that the next call cannot bring back values from an earlier write.
  blanked_values_.clear();
  HartPwDevices::download_written();
}

// ---- Measured data ---------------------------------------------------------------------------

MeasuredData SigoDevices::get_shared_measurements(bool dry_run) {
  MeasuredData result;
  auto reply = std::make_shared<hart::HartResponse3>();
  result.telegrams.push_back(reply);
  // A dry run returns the telegram that would be read, with no values, and does not touch the
  // link, so it works without a device.
  if (dry_run) return result;
  link().read_telegram(*reply, ADDRESS());
  auto& v = result.values;
  v.insert("Current (mA)", reply->current_ma.get());
  // A code missing from the model's unit table gives an empty text, but the entry is still
  // inserted, so the set of labels stays the same.
  v.insert("Unit-code PV", _get_unit_code_and_str(reply->pv_units_code.as_int()));
  v.insert("Primary variable", reply->primary_var.get());
  v.insert("Unit-code SV", _get_unit_code_and_str(reply->sv_units_code.as_int()));
  v.insert("Secondary variable", reply->second_var.get());
  v.insert("Unit-code TV", _get_unit_code_and_str(reply->tv_unit_code.as_int()));
  v.insert("Tertiary variable", reply->third_var.get());
  v.insert("Unit-code QV", _get_unit_code_and_str(reply->fv_units_code.as_int()));
  v.insert("Quaternary variable", reply->fourth_var.get());
  return result;
}

MeasuredData SigoDevices::get_measured_data(bool dry_run) {
  MeasuredData result = get_shared_measurements(dry_run);
  std::shared_ptr<SigoStatusTelegram> status;
  const SigoStatusTelegram::MeasuredValues* labels;
  // Exactly 7 selects the short status; any other number selects the 13-value reply.
  if (model_.status_values == 7) {
    status = std::make_shared<SigoTelegramReadDeviceStatusReply7>();
    // The labels point to a static table of the class, so the pointer stays valid beyond this
    // block.
    labels = &SigoTelegramReadDeviceStatusReply7::MEASURED_VALUES;
  } else {
    status = std::make_shared<SigoTelegramReadDeviceStatusReply13>();
    labels = &SigoTelegramReadDeviceStatusReply13::MEASURED_VALUES;
  }
  // Added before the dry-run return so that callers also learn of the second telegram. The result
  // shares the object with status, so the read below fills it there too.
  result.telegrams.push_back(status);
  if (dry_run) return result;
  link().read_telegram(*status, ADDRESS());
  // Each pair gives the label shown and the name of the field in the reply; the result takes the
  // text of the code, not its number.
  for (const auto& [label, field] : *labels)
    result.values.insert(label, Value(status->var<hart::EnumVariable>(field).to_text()));
  return result;
}

}  // namespace velmora::devices::sigo

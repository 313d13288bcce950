// SIGO_ALSA, AC/DC threshold switch with analog output: its own mode table C, two relays with
// thresholds within -10000 .. 10000, one output without "-10 to 10V", filter levels up to 11.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

// Configuration data from which SigoDevices builds the device. The telegrams are created first,
// and then each bounds entry is looked up by telegram and field name, so both names have to match
// an existing field. The filter limits are converted to whole numbers when the field is an
// integer, while a float field takes its limits unchanged. The output element is filled range
// first, then failure behaviour, whereas a converted project is read the other way round.
// SensorText makes that project supply the mode as text and leaves cable resistance and
// cold-junction compensation as the object holds them.
const SigoModel SIGO_ALSA{
    .info = {"SIGO_ALSA", "SIGO_ALSA", 10, "tst/sigoalsa_config_files/sigoalsa_template.xsd"},
    .operation_modes = OPERATION_MODES_C,
    .support_point_codes = SUPPORT_POINT_VALUES_C,
    .coefficient_codes = NO_CODES,
    .output_modes = OUTPUT_MODES_WITHOUT_5,
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo", TelegramEntry::OutputRange},
                  {"SigoTelegramFailureBehavior", TelegramEntry::FailureBehavior},
                  {"SigoTelegramLimitSwitch0", TelegramEntry::LimitSwitch, 0},
                  {"SigoTelegramLimitSwitch1", TelegramEntry::LimitSwitch, 1},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .bounds = {{"SigoTelegram141InputOperationMode", "filter_level", 0, 11},
               {"SigoTelegramLimitSwitch0", "threshold_1_or_tendency_time", -10000.0, 10000.0},
               {"SigoTelegramLimitSwitch0", "threshold_2", -10000.0, 10000.0},
               {"SigoTelegramLimitSwitch1", "threshold_1_or_tendency_time", -10000.0, 10000.0},
               {"SigoTelegramLimitSwitch1", "threshold_2", -10000.0, 10000.0}},
    .relays = {"SigoTelegramLimitSwitch0", "SigoTelegramLimitSwitch1"},
    .outputs = {{"Output", {"SigoTelegramAnalogOutputRangeInfo", "SigoTelegramFailureBehavior"}}},
    .project_steps = {"SigoTelegram141InputOperationMode", CHARACTERISTIC, "SigoTelegramLimitSwitch0",
                      "SigoTelegramLimitSwitch1", "SigoTelegramFailureBehavior", "SigoTelegramAnalogOutputRangeInfo"},
    .mode_in_project = ModeInProject::SensorText,
};

}  // namespace velmora::devices::sigo

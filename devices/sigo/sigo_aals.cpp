// SIGO_AALS, analog signal converter with one threshold switch: four-mode table B, the
// output's failure behaviour through command 141 (output 0), output modes without
// "-10 to 10V", and the 7-value status.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

const SigoModel SIGO_AALS{
    .info = {"SIGO_AALS", "SIGO_AALS", 4, "tst/sigoaals_config_files/sigoaals_template.xsd"},
    .operation_modes = OPERATION_MODES_B,
    .support_point_codes = SUPPORT_POINT_VALUES_B,
    .coefficient_codes = NO_CODES,
    .output_modes = OUTPUT_MODES_WITHOUT_5,
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo", TelegramEntry::OutputRange},
                  {"SigoTelegram141FailureBehavior", TelegramEntry::FailureBehavior141, 0},
                  {"SigoTelegramLimitSwitch", TelegramEntry::LimitSwitch, 0},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .relays = {"SigoTelegramLimitSwitch"},
    .outputs = {{"Output", {"SigoTelegram141FailureBehavior", "SigoTelegramAnalogOutputRangeInfo"}}},
    .project_steps = {"SigoTelegram141InputOperationMode", CHARACTERISTIC, "SigoTelegramLimitSwitch",
                      "SigoTelegram141FailureBehavior", "SigoTelegramAnalogOutputRangeInfo"},
    .mode_in_project = ModeInProject::SensorCode,
    .status_values = 7,
};

}  // namespace velmora::devices::sigo

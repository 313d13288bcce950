// SIGO_AASP, analog signal splitter: four-mode table B, two analog outputs with their failure
// behaviour through command 141 (outputs 1 and 2), read from projects inside the channels
// "Output 1" and "Output 2", and the 7-value status.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

const SigoModel SIGO_AASP{
    .info = {"SIGO_AASP", "SIGO_AASP", 5, "tst/sigoaasp_config_files/sigoaasp_template.xsd"},
    .operation_modes = OPERATION_MODES_B,
    .support_point_codes = SUPPORT_POINT_VALUES_B,
    .coefficient_codes = NO_CODES,
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo1", TelegramEntry::OutputRange, 1},
                  {"SigoTelegramAnalogOutputRangeInfo2", TelegramEntry::OutputRange, 2},
                  {"SigoTelegram141FailureBehavior1", TelegramEntry::FailureBehavior141, 1},
                  {"SigoTelegram141FailureBehavior2", TelegramEntry::FailureBehavior141, 2},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .outputs = {{"Output1", {"SigoTelegramAnalogOutputRangeInfo1", "SigoTelegram141FailureBehavior1"}},
                {"Output2", {"SigoTelegramAnalogOutputRangeInfo2", "SigoTelegram141FailureBehavior2"}}},
    .project_steps = {"SigoTelegram141InputOperationMode", CHARACTERISTIC, "SigoTelegram141FailureBehavior1",
                      "SigoTelegram141FailureBehavior2", "SigoTelegramAnalogOutputRangeInfo1",
                      "SigoTelegramAnalogOutputRangeInfo2"},
    .mode_in_project = ModeInProject::SensorCode,
    .status_values = 7,
};

}  // namespace velmora::devices::sigo

// SIGO_AA, analog signal converter: six-mode current/voltage table through 136/137, one
// analog output, sensor limits within -10000 .. 10000. Projects carry its support points
// before the mode.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

const SigoModel SIGO_AA{
    .info = {"SIGO_AA", "SIGO_AA", 1, "tst/sigoaa_config_files/sigoaa_template.xsd"},
    .operation_modes = OPERATION_MODES_A,
    .support_point_codes = SUPPORT_POINT_VALUES_A,
    .coefficient_codes = NO_CODES,
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo", TelegramEntry::OutputRange},
                  {"SigoTelegramFailureBehavior", TelegramEntry::FailureBehavior},
                  {"SigoTelegramInputAnalogOperationmode", TelegramEntry::OperationMode136}},
    .bounds = {{"SigoTelegram14and35", "low_sens_limit", -10000.0, 10000.0},
               {"SigoTelegram14and35", "up_sens_limit", -10000.0, 10000.0}},
    .outputs = {{"Output", {"SigoTelegramAnalogOutputRangeInfo", "SigoTelegramFailureBehavior"}}},
    .project_steps = {CHARACTERISTIC, "SigoTelegramFailureBehavior", "SigoTelegramAnalogOutputRangeInfo",
                      "SigoTelegramInputAnalogOperationmode"},
};

}  // namespace velmora::devices::sigo

// SIGO_TLSA, temperature threshold switch with analog output: two relays, one output without
// "-10 to 10V", filter levels up to 11. Its file has the sensor limits before the mode.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

const SigoModel SIGO_TLSA{
    .info = {"SIGO_TLSA", "SIGO_TLSA", 11, "tst/sigotlsa_config_files/sigotlsa_template.xsd"},
    .output_modes = OUTPUT_MODES_WITHOUT_5,
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo", TelegramEntry::OutputRange},
                  {"SigoTelegramFailureBehavior", TelegramEntry::FailureBehavior},
                  {"SigoTelegramLimitSwitch0", TelegramEntry::LimitSwitch, 0},
                  {"SigoTelegramLimitSwitch1", TelegramEntry::LimitSwitch, 1},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .coefficients = true,
    .bounds = {{"SigoTelegram141InputOperationMode", "filter_level", 0, 11}},
    .limits_before_mode = true,
    .relays = {"SigoTelegramLimitSwitch0", "SigoTelegramLimitSwitch1"},
    .outputs = {{"Output", {"SigoTelegramAnalogOutputRangeInfo", "SigoTelegramFailureBehavior"}}},
    .project_steps = {"SigoTelegram141InputOperationMode", CHARACTERISTIC, "SigoTelegramLimitSwitch0",
                      "SigoTelegramLimitSwitch1", "SigoTelegramFailureBehavior", "SigoTelegramAnalogOutputRangeInfo"},
    .validation = Validation::AdaptSupportPointsAndCoefficients,
};

}  // namespace velmora::devices::sigo

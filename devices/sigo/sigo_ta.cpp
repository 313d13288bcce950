// SIGO_TA, temperature signal converter: the family's operation modes with support points and
// polynomial coefficients, one analog output.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

const SigoModel SIGO_TA{
    .info = {"SIGO_TA", "SIGO_TA", 0, "tst/sigota_config_files/sigota_template.xsd"},
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo", TelegramEntry::OutputRange},
                  {"SigoTelegramFailureBehavior", TelegramEntry::FailureBehavior},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .coefficients = true,
    .outputs = {{"Output", {"SigoTelegramAnalogOutputRangeInfo", "SigoTelegramFailureBehavior"}}},
    .project_steps = {"SigoTelegram141InputOperationMode", CHARACTERISTIC, "SigoTelegramFailureBehavior",
                      "SigoTelegramAnalogOutputRangeInfo"},
    .validation = Validation::AdaptSupportPointsAndCoefficients,
};

}  // namespace velmora::devices::sigo

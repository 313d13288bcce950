// SIGO_TLS, temperature threshold switch: two relays, no analog output, units of its own.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

// Describes one SIGO device purely as data, with no code of its own. The limit switch telegrams
// are named in telegrams, relays and project_steps, so a renamed telegram has to change in all
// three. Designated initialisers must follow SigoModel's member order; unnamed members keep their
// defaults.
const SigoModel SIGO_TLS{
    .info = {"SIGO_TLS", "SIGO_TLS", 2, "tst/sigotls_config_files/sigotls_template.xsd"},
    .unit_codes = UNIT_CODES_TLS,
    .telegrams = {{"SigoTelegramLimitSwitch0", TelegramEntry::LimitSwitch, 0},
                  {"SigoTelegramLimitSwitch1", TelegramEntry::LimitSwitch, 1},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .coefficients = true,
    .relays = {"SigoTelegramLimitSwitch0", "SigoTelegramLimitSwitch1"},
    .project_steps = {"SigoTelegram141InputOperationMode", CHARACTERISTIC, "SigoTelegramLimitSwitch0",
                      "SigoTelegramLimitSwitch1"},
    .validation = Validation::AdaptSupportPointsAndCoefficients,
};

}  // namespace velmora::devices::sigo

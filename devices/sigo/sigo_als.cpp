// SIGO_ALS, analog threshold switch: six-mode table through 136/137, two relays, no output.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

// Configuration that SigoDevices turns into a device by building one telegram per entry of
// telegrams and looking up relays and project_steps by the same identifiers, so an id has to match
// across the three lists; CHARACTERISTIC is the one step that names no telegram.
const SigoModel SIGO_ALS{
    .info = {"SIGO_ALS", "SIGO_ALS", 3, "tst/sigoals_config_files/sigoals_template.xsd"},
    .operation_modes = OPERATION_MODES_A,
    .support_point_codes = SUPPORT_POINT_VALUES_A,
    .coefficient_codes = NO_CODES,
    .telegrams = {{"SigoTelegramInputAnalogOperationmode", TelegramEntry::OperationMode136},
                  {"SigoTelegramLimitSwitch0", TelegramEntry::LimitSwitch, 0},
                  {"SigoTelegramLimitSwitch1", TelegramEntry::LimitSwitch, 1}},
    .relays = {"SigoTelegramLimitSwitch0", "SigoTelegramLimitSwitch1"},
    .project_steps = {"SigoTelegramInputAnalogOperationmode", CHARACTERISTIC, "SigoTelegramLimitSwitch0",
                      "SigoTelegramLimitSwitch1"},
};

}  // namespace velmora::devices::sigo

// KORU_TA, temperature converter: like SIGO_TA without coefficient telegrams (its mode table
// still has the coefficient modes), no schema, and nothing of its own read from projects
// beyond the family's common part.
#include "devices/sigo/sigo_devices.hpp"

namespace velmora::devices::sigo {

const SigoModel KORU_TA{
    .info = {"KORU_TA", "KORU_TA", 8, ""},
    .telegrams = {{"SigoTelegramAnalogOutputRangeInfo", TelegramEntry::OutputRange},
                  {"SigoTelegramFailureBehavior", TelegramEntry::FailureBehavior},
                  {"SigoTelegram141InputOperationMode", TelegramEntry::OperationMode141}},
    .outputs = {{"Output", {"SigoTelegramAnalogOutputRangeInfo", "SigoTelegramFailureBehavior"}}},
    .validation = Validation::CheckParallelExistence,
};

}  // namespace velmora::devices::sigo

/*
 * Gives each standard telegram its read command and, where it has one, its write command; with
 * std::nullopt there, write_telegram refuses the telegram before anything is sent. The fields are
 * added by the header's member initializers, which run after the base constructor, in declaration
 * order.
 */
#include "hart/standard_telegrams.hpp"

namespace velmora::hart {

HartResponse0::HartResponse0() : HartTelegram("HartResponse0", 0, std::nullopt) {}
HartResponse16::HartResponse16() : HartTelegram("HartResponse16", 16, std::nullopt) {}
HartTelegram12And17::HartTelegram12And17() : HartTelegram("HartTelegram12And17", 12, 17) {}
HartTelegram13And18::HartTelegram13And18() : HartTelegram("HartTelegram13And18", 13, 18) {}
HartResponse1::HartResponse1() : HartTelegram("HartResponse1", 1, std::nullopt) {}
HartResponse3::HartResponse3() : HartTelegram("HartResponse3", 3, std::nullopt) {}
HartTelegram14and35::HartTelegram14and35() : HartTelegram14and35("HartTelegram14and35") {}
// Lets a derived telegram use commands 14 and 35 under its own class name.
HartTelegram14and35::HartTelegram14and35(std::string class_name) : HartTelegram(std::move(class_name), 14, 35) {}
HartResponse15::HartResponse15() : HartTelegram("HartResponse15", 15, std::nullopt) {}
HartResponse150::HartResponse150() : HartTelegram("HartResponse150", 150, std::nullopt) {}

}  // namespace velmora::hart

// The write of a posted field list to a device: read what it holds (as found), refuse a stale
// edit, merge the list into what was read, check the whole, write only the telegrams whose write
// data differ, read those back (as left).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/device.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/listings.hpp"
#include "web/api/progress.hpp"
#include "web/api/records.hpp"

namespace velmora::web::api {

struct WriteOutcome {
  // The field list of what the device held before the write (as found); empty when the write
  // was refused before the device was read.
  std::vector<ParameterField> before;
  // The field list of what it holds after it (as left); empty unless the write succeeded.
  std::vector<ParameterField> after;
  // A refusal before anything was written: the status and the body to answer with.
  std::optional<int> refusal_status;
  Json refusal;
  // A failure while writing; what went in is the device's write_report().
  std::exception_ptr failure;
};

// Runs the write on the device object of the request. Failures before the write (the read, a
// posted value refused by its variable) pass unchanged: nothing was written then.
// `as_found`, when given, sees the device object right after the read, while its telegrams
// still hold what the device holds; `writing` runs once the write is certain, right before the
// first telegram goes out (the history keeps the configuration found then). `progress`, when
// given, learns the stages and the telegrams planned.
using AsFound = std::function<void(devices::HartDevice& device, const std::vector<ParameterField>& before)>;
WriteOutcome write_field_list(devices::HartDevice& device, const DictionarySet& dictionaries, const HelpTable& help,
                              const Json& body, const Translate& tr, const AsFound& as_found = {},
                              const std::function<void()>& writing = {}, Progress* progress = nullptr);

// The conflicts between the posted records' "expected_value"s and the field list `held`: one
// object per differing record, with telegram_identifier, attribute_name, expected_value and
// device_value (as the field list shows it).
Json stale_edits(const Json& body, const std::vector<ParameterField>& held);

}  // namespace velmora::web::api

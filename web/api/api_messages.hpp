// Texts the device API sends to a client, by their message id (the English text). The
// catalogues under web/velmora/locale translate each of them; a test checks that none is
// missing.
#pragma once

#include <string_view>

#include "web/velmora/messages.hpp"

namespace velmora::web::api::msg {

// Lookups of tool and device (answered as 404 with the text alone).
inline constexpr std::string_view kNoToolGiven = "No tool given";
inline constexpr std::string_view kToolDoesNotExist = "This tool does not exist";
inline constexpr std::string_view kNoDeviceGiven = "No device given";
inline constexpr std::string_view kDeviceDoesNotExist = "This device does not exist";

// A submitted field that fails its check; both begin with a blank, behind the attribute name.
inline constexpr std::string_view kDatatypeDoesNotMatch = " datatype does not match";
inline constexpr std::string_view kCorruptedData = " corrupted data detected";
// NaN ("not set") posted for a number that cannot be unset.
inline constexpr std::string_view kNotANumber = " has to be a number, but is NaN";

// Request bodies.
inline constexpr std::string_view kExpectedList = "Expected a list of items but got type \"{input_type}\".";
inline constexpr std::string_view kExpectedObject = "Invalid data. Expected a dictionary, but got {input_type}.";

// The upload form.
using web::msg::kFieldRequired;  // shared with the account forms
inline constexpr std::string_view kNoFileSubmitted = "No file was submitted. Check the encoding type on the form.";
inline constexpr std::string_view kFileEmpty = "The submitted file is empty.";

// Help pages and pictures.
inline constexpr std::string_view kInvalidHelpIdentifier = "Invalid help text identifier for device";
inline constexpr std::string_view kInvalidLocale = "Invalid locale";
inline constexpr std::string_view kImageDoesNotExist = "This image identifier does not exist";

// The documentation page without its viewer.
inline constexpr std::string_view kViewerMissing =
    "The documentation viewer is not installed: the build installs it (swagger-ui-dist from npm).";
// A second request on a port that another request is using, after the wait.
inline constexpr std::string_view kPortBusy = "Port is busy";
// A multipart body that cannot be read; {detail} says why.
inline constexpr std::string_view kMultipartParseError = "Multipart form parse error - {detail}";

// The configuration history.
inline constexpr std::string_view kHistoryUnavailable = "The configuration history is not available";
inline constexpr std::string_view kHistoryDeviceUnknown = "This device is not in the history";
inline constexpr std::string_view kHistoryConfigurationUnknown = "This configuration is not in the history";
inline constexpr std::string_view kHistoryInvalidPage =
    "Invalid page: page counts from 1, page_size from 1 to 500";
// A write whose records expected other values than the device holds now (409).
inline constexpr std::string_view kDeviceChanged = "The device has changed since it was read";
// A field the write does not post whose device value cannot be written back.
inline constexpr std::string_view kDeviceValueOutOfRange =
    "The device holds {value}, outside the allowed range {lower} to {upper}";
inline constexpr std::string_view kDeviceValueRefused = "The device holds {value}, which cannot be written: {reason}";

// A viewer's write, restore, reset or load (403).
inline constexpr std::string_view kViewerMayNotChange =
    "This account may only look: writing, restoring, resetting and loading need an engineer's account";

// The progress of a device request (query "progress").
inline constexpr std::string_view kInvalidProgressId =
    "Invalid progress ID: 16 to 64 letters, digits, hyphens or underscores";
inline constexpr std::string_view kProgressIdInUse = "This progress ID is in use by another request";
inline constexpr std::string_view kTooManyProgressRequests = "Too many requests with progress at once";
inline constexpr std::string_view kUnknownProgress = "No request with this progress ID";
// A request its client cancelled between two telegrams.
inline constexpr std::string_view kReadCancelled = "The read was cancelled";
inline constexpr std::string_view kWriteCancelledNothingWritten =
    "The write was cancelled before anything was written: the device is unchanged";
inline constexpr std::string_view kWriteCancelled = "The write was cancelled";

// A configuration file that names another device than the one it was loaded for.
inline constexpr std::string_view kFileForOtherDevice = "This file is for {file_device}, not {device}";

inline constexpr std::string_view kAll[] = {
    kNoToolGiven,  kToolDoesNotExist, kNoDeviceGiven,   kDeviceDoesNotExist, kDatatypeDoesNotMatch, kCorruptedData,
    kNotANumber,
    kExpectedList, kExpectedObject,   kFieldRequired,   kNoFileSubmitted,    kFileEmpty,
    kInvalidHelpIdentifier, kInvalidLocale, kImageDoesNotExist, kViewerMissing, kPortBusy, kMultipartParseError,
    kHistoryUnavailable, kHistoryDeviceUnknown, kHistoryConfigurationUnknown, kHistoryInvalidPage,
    kDeviceChanged, kDeviceValueOutOfRange, kDeviceValueRefused,
    kViewerMayNotChange,
    kInvalidProgressId, kProgressIdInUse, kTooManyProgressRequests, kUnknownProgress,
    kReadCancelled, kWriteCancelledNothingWritten, kWriteCancelled, kFileForOtherDevice,
};

}  // namespace velmora::web::api::msg

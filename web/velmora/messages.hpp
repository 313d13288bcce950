// Every text the service sends to a client, by its message id (the English text). The
// catalogues under locale/ translate each of them; a test checks that none is missing.
#pragma once

#include <string_view>

namespace velmora::web::msg {

// Error pages outside the REST endpoints.
inline constexpr std::string_view kInvalidRequest = "Invalid request";
// The text is also the look-up key, so correcting even a comma here means changing the entry in
// each catalogue too. The views point at string literals, which live as long as the program, so
// they can be passed on and kept freely.
inline constexpr std::string_view kResourceNotFound = "The resource was not found";
// Tells the client nothing of the cause. For routes outside REST, route_failure() writes the
// exception's text to standard error and answers with a plain 500 page.
inline constexpr std::string_view kInternalServerError = "Internal server error";
inline constexpr std::string_view kBodyTooLarge = "The request body is too large.";
// Sent with status 503 and the title below by Service::handle() to a request that arrives once the
// stop has begun; such a request has not reached its route, so it can be repeated without a double
// effect.
inline constexpr std::string_view kServiceStopping = "The service is stopping.";
inline constexpr std::string_view kTitleServiceUnavailable = "Service Unavailable";
// Titles of the HTML error pages.
inline constexpr std::string_view kTitleBadRequest = "Bad Request";
inline constexpr std::string_view kTitleUnauthorized = "Unauthorized";
// The standard phrase for 403, the status early_refusal() gives when a request that changes state
// carries the Origin of another site.
inline constexpr std::string_view kTitleForbidden = "Forbidden";
inline constexpr std::string_view kTitleNotFound = "Not Found";
inline constexpr std::string_view kTitleMethodNotAllowed = "Method Not Allowed";
inline constexpr std::string_view kTitlePayloadTooLarge = "Payload Too Large";
inline constexpr std::string_view kTitleServerError = "Server Error";
inline constexpr std::string_view kTitleTooManyRequests = "Too Many Requests";
inline constexpr std::string_view kTitleError = "Error";

// Translation files.
inline constexpr std::string_view kResourceDoesNotExist = "The resource you requested does not exist";
inline constexpr std::string_view kResourceNotReadable = "The resource you requested could not be read";

// Request handling and authentication.
inline constexpr std::string_view kNotAuthenticated = "Authentication credentials were not provided.";
// Goes out with 401 and a Bearer challenge, either from the head alone, before the body is read,
// or later from authenticate(), when a token has ceased to be valid in between.
inline constexpr std::string_view kInvalidToken = "Invalid token.";
// Chosen when the header holds the scheme and nothing else, as in "Bearer". A missing header or
// another scheme gives kNotAuthenticated instead.
inline constexpr std::string_view kTokenHeaderNoCredentials = "Invalid token header. No credentials provided.";
// Chosen for three or more words, as in "Bearer ab cd". A run of blanks counts as one separator,
// so "Bearer   abcd" is accepted as two words.
inline constexpr std::string_view kTokenHeaderSpaces = "Invalid token header. Token string should not contain spaces.";
inline constexpr std::string_view kBasicHeaderNoCredentials = "Invalid basic header. No credentials provided.";
// The count is of blank-separated words in the header, before decoding; a space inside the encoded
// password does no harm.
inline constexpr std::string_view kBasicHeaderSpaces =
    "Invalid basic header. Credentials string should not contain spaces.";
// Only for a second word that cannot be decoded. Decoded text without a colon is no error here:
// all of it becomes the user name and the password is empty.
inline constexpr std::string_view kBasicHeaderEncoding =
    "Invalid basic header. Credentials not correctly base64 encoded.";
// The login gate reports just that no user matched, so the answer does not reveal whether the name
// or the password was wrong.
inline constexpr std::string_view kInvalidCredentials = "Invalid username/password.";
// Reached only after the password or token has been accepted, so a wrong password for an inactive
// account still gives kInvalidCredentials.
inline constexpr std::string_view kUserInactive = "User inactive or deleted.";
inline constexpr std::string_view kTokenLimit = "Maximum amount of tokens allowed per user exceeded.";
inline constexpr std::string_view kPermissionDenied = "You do not have permission to perform this action.";
// The name in braces must match the one the caller passes, here "method", and must stay the same
// in translations. A DELETE on a route that takes only GET gives 405, with "GET, HEAD, OPTIONS" in
// the Allow header. On routes that need a token or login, that check comes first, so a caller
// without credentials gets 401.
inline constexpr std::string_view kMethodNotAllowed = "Method \"{method}\" not allowed.";
inline constexpr std::string_view kUnsupportedMediaType = "Unsupported media type \"{media_type}\" in request.";
inline constexpr std::string_view kJsonParseError = "JSON parse error - {detail}";
// Logins refused for a while after repeated failures; {wait} is the wait in seconds.
inline constexpr std::string_view kThrottled = "Request was throttled. Expected available in {wait} second.";
// The partner of kThrottled for counts other than one: a wait of 30 reads "in 30 seconds." kAll
// lists the singular of such a pair and not the plural.
inline constexpr std::string_view kThrottledPlural = "Request was throttled. Expected available in {wait} seconds.";
// Has no placeholder, so it can be sent where no waiting time is given.
inline constexpr std::string_view kTooManyRequests = "Request was throttled.";

// Accounts and passwords.
inline constexpr std::string_view kPasswordTooShort =
    "This password is too short. It must contain at least {min_length} character.";
// Both forms must keep the same placeholder, since the count decides which is used: a minimum of 8
// ends in "at least 8 characters."
inline constexpr std::string_view kPasswordTooShortPlural =
    "This password is too short. It must contain at least {min_length} characters.";
inline constexpr std::string_view kPasswordTooCommon = "This password is too common.";
inline constexpr std::string_view kPasswordNumeric = "This password is entirely numeric.";
inline constexpr std::string_view kPasswordTooSimilar = "The password is too similar to the username.";
// The command line prints a wording of its own for this case, so a change here does not reach the
// terminal.
inline constexpr std::string_view kPasswordMismatch = "The two password fields didn't match.";
// The createuser command prints the same sentence from a literal of its own; the two have to be
// changed together to stay alike.
inline constexpr std::string_view kUsernameTaken = "A user with that username already exists.";
inline constexpr std::string_view kUsernameInvalid =
    "Enter a valid username. This value may contain only letters, numbers, and @/./+/-/_ characters.";
// The limit is written into the text and is not a placeholder, so a new limit means a new message
// id and new catalogue entries.
inline constexpr std::string_view kUsernameTooLong = "Ensure this value has at most 150 characters.";
inline constexpr std::string_view kFieldRequired = "This field is required.";
// The changepassword and deleteuser commands build the same sentence themselves and do not use
// this constant.
inline constexpr std::string_view kNoSuchUser = "The user \"{username}\" does not exist.";

// Administration site.
inline constexpr std::string_view kAdminTitle = "Velmora administration";
// The service registers the routes of the administration site only when its debug setting is on.
inline constexpr std::string_view kAdminLogIn = "Log in";
inline constexpr std::string_view kAdminLogOut = "Log out";
inline constexpr std::string_view kAdminUsername = "Username";
inline constexpr std::string_view kAdminPassword = "Password";
inline constexpr std::string_view kAdminPasswordAgain = "Password confirmation";
inline constexpr std::string_view kAdminStaffStatus = "Staff status";
inline constexpr std::string_view kAdminActive = "Active";
inline constexpr std::string_view kAdminDateJoined = "Date joined";
inline constexpr std::string_view kAdminLastLogin = "Last login";
// Stands in for a date when there has been no login. The listusers command prints its own literal,
// which is not translated.
inline constexpr std::string_view kAdminNever = "never";
inline constexpr std::string_view kAdminYes = "yes";
inline constexpr std::string_view kAdminNo = "no";
inline constexpr std::string_view kAdminUsers = "Users";
inline constexpr std::string_view kAdminAddUser = "Add user";
inline constexpr std::string_view kAdminChangePassword = "Change password";
inline constexpr std::string_view kAdminDelete = "Delete";
inline constexpr std::string_view kAdminSave = "Save";
inline constexpr std::string_view kAdminCancel = "Cancel";
inline constexpr std::string_view kAdminWelcome = "Welcome, {username}.";
inline constexpr std::string_view kAdminLoginFailed =
    "Please enter the correct username and password for a staff account. Note that both fields may be "
    "case-sensitive.";
// The escaped quotes belong to the message id, so a catalogue entry has to contain them as well.
inline constexpr std::string_view kAdminConfirmDelete = "Are you sure you want to delete the user \"{username}\"?";
inline constexpr std::string_view kAdminUserAdded = "The user \"{username}\" was added.";
inline constexpr std::string_view kAdminPasswordChanged = "The password of \"{username}\" was changed.";
inline constexpr std::string_view kAdminUserDeleted = "The user \"{username}\" was deleted.";
inline constexpr std::string_view kAdminCsrfFailed = "CSRF verification failed. Request aborted.";

// Every message above, for the catalogue check.
inline constexpr std::string_view kAll[] = {
    kInvalidRequest, kResourceNotFound, kInternalServerError, kBodyTooLarge, kServiceStopping,
    kTitleServiceUnavailable, kTitleBadRequest,
    kTitleUnauthorized, kTitleForbidden, kTitleNotFound, kTitleMethodNotAllowed, kTitlePayloadTooLarge,
    kTitleServerError, kTitleError, kResourceDoesNotExist, kResourceNotReadable, kNotAuthenticated,
    kInvalidToken, kTokenHeaderNoCredentials, kTokenHeaderSpaces, kBasicHeaderNoCredentials, kBasicHeaderSpaces,
    kBasicHeaderEncoding, kInvalidCredentials, kUserInactive, kTokenLimit, kPermissionDenied, kMethodNotAllowed,
    kUnsupportedMediaType, kJsonParseError, kThrottled, kTooManyRequests, kTitleTooManyRequests, kPasswordTooShort, kPasswordTooCommon, kPasswordNumeric,
    kPasswordTooSimilar, kPasswordMismatch, kUsernameTaken, kUsernameInvalid, kUsernameTooLong, kFieldRequired,
    kNoSuchUser, kAdminTitle, kAdminLogIn, kAdminLogOut, kAdminUsername, kAdminPassword, kAdminPasswordAgain,
    kAdminStaffStatus, kAdminActive, kAdminDateJoined, kAdminLastLogin, kAdminNever, kAdminYes, kAdminNo,
    kAdminUsers, kAdminAddUser, kAdminChangePassword, kAdminDelete, kAdminSave, kAdminCancel, kAdminWelcome,
    kAdminLoginFailed, kAdminConfirmDelete, kAdminUserAdded, kAdminPasswordChanged, kAdminUserDeleted,
    kAdminCsrfFailed,
};

}  // namespace velmora::web::msg

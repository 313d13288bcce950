/*
 * Builds a numbered error's message once and stores it, so the noexcept what() has nothing to
 * allocate.
 */
#include "common/errors.hpp"

#include <fmt/format.h>

namespace velmora {

BackendError::BackendError(int error_code, const std::string& text, const char* class_name)
    : Failure(text.empty() ? class_name : text),
      error_code_(error_code),
      message_(fmt::format("ERROR {}: {}", error_code, text.empty() ? class_name : text)) {}

}  // namespace velmora

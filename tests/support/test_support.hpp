#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Runs `action` and expects it to fail with exactly the kind E and the text `text`.
template <typename E>
void expect_failure(const std::function<void()>& action, const std::string& text) {
  try {
    action();
    ADD_FAILURE() << "expected a failure with: " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "failed with another kind: " << e.what();
  }
}

// The text of the failure of kind E that `action` ends with; "<other kind> " and the text for
// a failure of another kind, "<no failure>" when it ends normally.
template <typename E, typename F>
std::string failure_of(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other kind> ") + e.what();
  }
  return "<no failure>";
}

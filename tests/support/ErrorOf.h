#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/core/Exceptions.h"

// The exception of type E that `action` raises; a test failure, and nullopt, when it raises none.
template <typename E = quorbel::Error, typename Action>
std::optional<E> raised(Action&& action) {
  try {
    action();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no exception of the expected type was raised";
  return std::nullopt;
}

// The message of the quorbel::Error that `action` raises; a test failure when it raises none.
template <typename Action>
std::string errorOf(Action&& action) {
  const auto error = raised(std::forward<Action>(action));
  return error ? error->what() : std::string();
}

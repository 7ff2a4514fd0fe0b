#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/core/Exceptions.h"

// The message of the quorbel::Error that `action` raises; a test failure when it raises none.
template <typename Action>
std::string errorOf(Action&& action) {
  try {
    action();
  } catch (const quorbel::Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no quorbel::Error was raised";
  return {};
}

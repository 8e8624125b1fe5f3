// The platform tests' check that a call throws an exception of one class
// with one message (the lists and the streams tests share it, and may share
// a batch of the unity build).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qn {

template <class E>
void ExpectMessage(std::function<void()> Call, const std::string& Message) {
  try {
    Call();
    ADD_FAILURE() << "no exception, expected: " << Message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), Message);
  }
}

}  // namespace qn

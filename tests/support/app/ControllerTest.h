#pragma once

#include "common/VirtualTimeEnvironment.h"
#include "support/TestSupport.h"
#include "support/app/FakeCommandRunner.h"

#include <gtest/gtest.h>

namespace kivo::test {

// The base of a controller test: a fresh temporary machine, one virtual time for every queue, and a
// fake command runner. Fixtures build their environment structs from these, never by hand.
class ControllerTest : public ::testing::Test {
  protected:
    TempMachine machine;
    VirtualTimeEnvironment time;
    FakeCommandRunner runner;
};

} // namespace kivo::test

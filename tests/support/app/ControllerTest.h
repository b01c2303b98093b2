#pragma once

#include "common/VirtualTimeEnvironment.h"
#include "support/TestSupport.h"
#include "support/app/FakeChildProcessLauncher.h"
#include "support/app/FakeCommandRunner.h"

#include <gtest/gtest.h>

namespace kivo::test {

// The base of a controller test: a fresh temporary machine, one virtual time for every queue, a fake
// command runner and a fake child-process launcher. Fixtures build their environment structs from
// these, never by hand.
class ControllerTest : public ::testing::Test {
  protected:
    TempMachine machine;
    VirtualTimeEnvironment time;
    FakeCommandRunner runner;
    FakeChildProcessLauncher children;
};

} // namespace kivo::test

#pragma once

#include "platform/core/Machine.h"

#include <utility>

namespace kivo::platform {

// A service entry point answers as the operating system's own does when it fails: a machine file that
// cannot be read or written (MachineError) makes the call give `failure` (its status code, nothing, an
// empty list), so the stand-in's exceptions never reach an application.
template <typename Result, typename Call> Result orWhenMachineFails(Result failure, Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const MachineError&) {
        return failure;
    }
}

} // namespace kivo::platform

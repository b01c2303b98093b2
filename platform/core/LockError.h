#pragma once

#include "platform/core/Machine.h"

#include <string>

namespace kivo::platform {

// A state file's lock that could not be taken (what FileLock throws): error() is EWOULDBLOCK when another
// process held it past the wait bound, else the system's error number.
class LockError : public MachineError {
  public:
    LockError(const std::string& message, int error) : MachineError(message), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

} // namespace kivo::platform

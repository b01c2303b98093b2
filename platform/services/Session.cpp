/*
 * Reads the session state's sleep and lock flags; a missing flag or a MachineError while reading
 * gives false.
 */
#include "platform/services/Session.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/SessionState.h"

namespace kivo::platform {

namespace {
bool flag(const char* key) {
    try {
        return booleanField(readState(sessionService), key, false);
    } catch (const MachineError&) {
        return false;
    }
}
} // namespace

bool machineAsleep() { return flag("asleep"); }
bool screenLocked() { return flag("screenLocked"); }

} // namespace kivo::platform

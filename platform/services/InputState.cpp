#include "platform/services/InputState.h"

#include "platform/core/StateStore.h"

namespace kivo::platform {

InputState readInputState() {
    auto state = readState("input");
    return {numberField(state, "x", 0.0), numberField(state, "y", 0.0), integerField<std::uint64_t>(state, "flags", 0)};
}

} // namespace kivo::platform

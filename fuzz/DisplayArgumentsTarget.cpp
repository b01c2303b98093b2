// The display tool's command line, run against a simulated machine with the default displays. Input:
// the arguments, one per line.

#include "DisplayHelper.h"
#include "FuzzCheck.h"
#include "common/DisplayRecord.h"
#include "common/VirtualTime.h"
#include "common/Waiter.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/services/DisplayServer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path& machine() {
    static std::filesystem::path root;
    return root;
}

void removeMachine() {
    std::error_code ignored;
    std::filesystem::remove_all(machine().parent_path(), ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = (std::filesystem::temp_directory_path() / "kivo-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    machine() = std::filesystem::path(folder) / "machine";
    setenv("KIVO_PLATFORM_ROOT", machine().c_str(), 1);
    kivo::platform::resetMachine(machine(), false);
    std::atexit(removeMachine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo;
    std::vector<std::string> arguments;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            arguments.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && data[size - 1] != '\n') arguments.push_back(std::move(word));
    if (arguments.size() > 32) return 0;

    // Every input starts from the same displays and an empty journal, so a crash reproduces alone.
    platform::writeDefaultDisplays(machine(), false);
    platform::clearJournal(machine());

    std::ostringstream out, err;
    platform::DisplayServer server(machine());
    VirtualScheduler queue;
    VirtualWaiter waiter(queue);
    displayhelper::Environment environment{server, out, err, waiter};
    const int status = displayhelper::run(arguments, environment);

    FUZZ_CHECK(status >= 0 && status <= 3);
    const std::string errors = err.str();
    // A failure says so on one line; a success is silent on standard error.
    if (status == 0) {
        FUZZ_CHECK(errors.empty());
    } else {
        FUZZ_CHECK(!errors.empty() && errors.find('\n') == errors.size() - 1);
        FUZZ_CHECK(out.str().empty());
    }
    if (status == 0 && !arguments.empty() && arguments[0] == "list") {
        const std::string printed = out.str();
        FUZZ_CHECK(!printed.empty() && printed.back() == '\n');
        decodeDisplayList(printed); // throws, and so ends the run, if the list does not decode
    }
    return 0;
}

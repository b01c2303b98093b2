#include "DisplayHelper.h"

#include "platform/core/Machine.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace kivo;
    std::ios::sync_with_stdio(false);
    try {
        platform::DisplayServer server;
        displayhelper::Environment environment{server, std::cout, std::cerr, systemWaiter()};
        int status = displayhelper::run(std::vector<std::string>(argv + 1, argv + argc), environment);
        std::cout.flush();
        return status;
    } catch (const std::exception& error) {
        // The machine itself could not be read: the display list cannot be read either.
        std::cerr << "Could not enumerate displays.\n";
        return 1;
    }
}

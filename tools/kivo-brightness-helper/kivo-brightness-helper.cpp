#include "BrightnessHelper.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace kivo;
    brightnesshelper::Environment environment{std::cout, std::cerr, systemWaiter()};
    try {
        return brightnesshelper::runBrightnessCommand(std::vector<std::string>(argv, argv + argc), environment);
    } catch (const std::exception& error) {
        // A damaged machine file: its one-line message.
        std::cout.flush();
        std::cerr << error.what() << "\n";
        return 1;
    }
}

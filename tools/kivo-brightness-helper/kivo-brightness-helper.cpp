/*
 * Passes the whole command line and standard streams, plus the system waiter, to the helper.
 */
#include "BrightnessHelper.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace kivo;
    brightnesshelper::Environment environment{std::cout, std::cerr, systemWaiter()};
    return brightnesshelper::runBrightnessCommand(std::vector<std::string>(argv, argv + argc), environment);
}

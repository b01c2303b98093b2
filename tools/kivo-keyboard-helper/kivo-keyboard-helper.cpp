/*
 * Hands the arguments after the program name to the keyboard helper, with standard output and
 * error.
 */
#include "HelperCommands.h"
#include "platform/core/Machine.h"

#include <iostream>

int main(int argc, char** argv) {
    kivo::platform::endWhenTheMachineGoes();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return kivo::keyboardhelper::runKeyboardHelper(arguments, std::cout, std::cerr);
}

#pragma once

#include "platform/core/Machine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace kivo::test {

// A failure the user reads is said in words: no path of the machine's files, none of the system's own text
// for the error, and none of the bracketed paths a file-system error carries.
inline ::testing::AssertionResult saidInWords(const std::string& message, int errorNumber) {
    const auto lower = [](std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const std::string& raw : {platform::machineRoot().string(), std::string(std::strerror(errorNumber)),
                                   std::string("[/"), std::string("Cannot ")})
        if (lower(message).find(lower(raw)) != std::string::npos)
            return ::testing::AssertionFailure() << '"' << message << "\" carries \"" << raw << '"';
    return ::testing::AssertionSuccess();
}

} // namespace kivo::test

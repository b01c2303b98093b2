#pragma once

#include "platform/core/Paths.h"
#include "platform/services/Power.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace kivo {

// Keep Awake + has installed its rule for the account and disabled sleep: exactly the two pmset
// commands, readable only by root and owned by root.
inline void expectSleepRuleInstalledFor(const std::string& account) {
    auto rule = platform::resolvePlatformPath("/private/etc/sudoers.d/kivo_KeepAwake_" + account);
    std::ifstream in(rule);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              account + " ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n");
    struct stat info {};
    ASSERT_EQ(stat(rule.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0440u);
    EXPECT_EQ(platform::fileOwner(rule), 0u);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
}

} // namespace kivo

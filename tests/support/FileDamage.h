#pragma once

// The forms in which a machine file is damaged, for tests that damage one and repair it.

#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kivo::test {

// Builds something to put in the file's place from the original (kept to be put back).
struct Damage {
    const char* name;
    void (*apply)(const std::filesystem::path& file, const std::string& original);
};

inline void clearFile(const std::filesystem::path& file) { std::filesystem::remove_all(file); }

// Builds the file's new content (any kind of file, or none) beside it and swaps it in at once. kivo never
// finds the file missing meanwhile: a missing file is a machine without that state, not damage.
inline void replaceFile(const std::filesystem::path& file,
                        const std::function<void(const std::filesystem::path&)>& make) {
    auto fresh = file;
    fresh += ".replacement";
    clearFile(fresh);
    make(fresh);
    std::error_code absent;
    if (!std::filesystem::exists(std::filesystem::symlink_status(fresh, absent))) {
        clearFile(file);
    } else if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
        ASSERT_EQ(errno, ENOENT) << "cannot swap " << file << " for its replacement: " << std::strerror(errno);
        std::filesystem::rename(fresh, file);
    }
    clearFile(fresh);
}

// Puts the original back, or no file when there was none.
inline void restoreFile(const std::filesystem::path& file, const std::optional<std::string>& original) {
    replaceFile(file, [&](const std::filesystem::path& fresh) {
        if (original) std::ofstream(fresh, std::ios::binary) << *original;
    });
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    clearFile(file);
    std::ofstream(file, std::ios::binary) << text;
}

// Every form, the over-size file last.
inline constexpr Damage fileDamages[] = {
    {"garbage",
     [](const std::filesystem::path& file, const std::string&) { writeText(file, "\x7f\x01 {{ not a document"); }},
    {"cut short",
     [](const std::filesystem::path& file, const std::string& original) {
         const std::string text = original.size() > 2 ? original : R"({"entries": [{"id": 1}]})";
         writeText(file, text.substr(0, text.size() / 2));
     }},
    {"folder",
     [](const std::filesystem::path& file, const std::string&) {
         clearFile(file);
         std::filesystem::create_directory(file);
     }},
    {"FIFO",
     [](const std::filesystem::path& file, const std::string&) {
         clearFile(file);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
     }},
    // A document, but not the object every machine file holds.
    {"wrong shape",
     [](const std::filesystem::path& file, const std::string&) { writeText(file, R"([{"wrong": "shape"}])"); }},
    {"over the size limit",
     [](const std::filesystem::path& file, const std::string&) {
         writeText(file, "{}");
         std::filesystem::resize_file(file, readableFileSizeLimit + 1); // sparse: costs no disk
     }},
};

} // namespace kivo::test

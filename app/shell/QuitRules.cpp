#include "shell/QuitRules.h"

#include "common/DisplayRecord.h"
#include "core/input/ModifierFlags.h"

#include <cctype>
#include <exception>
#include <vector>

namespace kivo {

bool isQuitKeyEvent(std::uint32_t flags, const std::string& charactersIgnoringModifiers) {
    if ((flags & 0xFFFF0000u) != modifierFlag::command) return false;
    std::string lowered;
    for (char c : charactersIgnoringModifiers)
        lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lowered == "q";
}

std::optional<std::uint32_t> firstOfflineBuiltInDisplay(const std::string& listOutput) {
    std::vector<DisplayRecord> records;
    try {
        records = decodeDisplayList(listOutput);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const auto& record : records)
        if (record.builtin && !record.online) return record.id;
    return std::nullopt;
}

} // namespace kivo

/*
 * Yields the id of the first record, in list order, that is built-in and offline; a list that
 * fails to decode with any std::exception yields nothing.
 */
#include "shell/QuitRules.h"

#include "common/DisplayRecord.h"
#include "core/input/ModifierFlags.h"

#include <cctype>
#include <exception>
#include <vector>

namespace kivo {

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

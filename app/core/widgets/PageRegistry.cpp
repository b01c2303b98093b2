/*
 * Keeps each page's factory under its sidebar title in an ordered map: add refuses an empty title,
 * an empty factory or a title given twice, and find hands back a pointer into the map, or null.
 */
#include "core/widgets/PageRegistry.h"

#include <stdexcept>

namespace kivo {

void PageRegistry::add(const std::string& title, PageFactory factory) {
    if (title.empty()) throw std::invalid_argument("A page needs a title.");
    if (!factory) throw std::invalid_argument("The page \"" + title + "\" needs a factory.");
    // emplace leaves an existing entry as it was and reports false, so the first factory stays.
    if (!factories_.emplace(title, std::move(factory)).second)
        throw std::invalid_argument("The page \"" + title + "\" is already registered.");
}

const PageFactory* PageRegistry::find(const std::string& title) const {
    auto found = factories_.find(title);
    return found == factories_.end() ? nullptr : &found->second;
}

} // namespace kivo

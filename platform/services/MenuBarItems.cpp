#include "platform/services/MenuBarItems.h"

#include "platform/core/Journal.h"

namespace kivo::platform {

void postMenuBarItemClick(pid_t application) { postJournalEvent(menuBarItemClickedEvent, {{"pid", application}}); }

void postMenuBarControlPress(pid_t application, const std::string& label) {
    postJournalEvent(menuBarControlPressedEvent, {{"pid", application}, {"label", label}});
}

void postWindowControlPress(pid_t application, const std::string& label, int index) {
    postJournalEvent(windowControlPressedEvent, {{"pid", application}, {"label", label}, {"index", index}});
}

void postWindowControlChoice(pid_t application, const std::string& label, int index, const std::string& option) {
    postJournalEvent(windowControlChosenEvent,
                     {{"pid", application}, {"label", label}, {"index", index}, {"option", option}});
}

} // namespace kivo::platform

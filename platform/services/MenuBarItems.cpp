#include "platform/services/MenuBarItems.h"

#include "platform/core/Journal.h"

namespace kivo::platform {

void postMenuBarItemClick(pid_t application) { postJournalEvent(menuBarItemClickedEvent, {{"pid", application}}); }

void postMenuBarControlPress(pid_t application, const std::string& label) {
    postJournalEvent(menuBarControlPressedEvent, {{"pid", application}, {"label", label}});
}

} // namespace kivo::platform

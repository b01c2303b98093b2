/*
 * Posts Accessibility-style requests to another process through the machine journal and carries
 * the answers back. Each press, value or choice gets a request name unique on the machine. The
 * handling application calls answerControlRequest, which posts an answered event of the family
 * that matches the request's type. The requester polls with awaitControlAnswer until that named
 * answer appears, the answerer ends, or the bound passes.
 */
#include "platform/services/MenuBarItems.h"

#include "platform/core/Machine.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace kivo::platform {
namespace {

// Unique on the machine: the asking process and its own count.
std::string newRequestName() {
    // Atomic, so concurrent callers in one process never get the same number; process 412's third
    // request, for example, is named "412.3".
    static std::atomic<unsigned> count{0};
    return std::to_string(getpid()) + "." + std::to_string(++count);
}

} // namespace

void postMenuBarItemClick(pid_t application) { postJournalEvent(menuBarItemClickedEvent, {{"pid", application}}); }

std::string postMenuBarControlPress(pid_t application, const std::string& label) {
    auto request = newRequestName();
    postJournalEvent(menuBarControlPressedEvent, {{"pid", application}, {"label", label}, {"request", request}});
    return request;
}

std::string postWindowControlPress(pid_t application, const std::string& label, int index) {
    auto request = newRequestName();
    postJournalEvent(windowControlPressedEvent,
                     {{"pid", application}, {"label", label}, {"index", index}, {"request", request}});
    return request;
}

std::string postWindowControlValue(pid_t application, const std::string& label, int index, double value) {
    auto request = newRequestName();
    postJournalEvent(
        windowControlSetEvent,
        {{"pid", application}, {"label", label}, {"index", index}, {"value", value}, {"request", request}});
    return request;
}

std::string postWindowControlChoice(pid_t application, const std::string& label, int index, const std::string& option) {
    auto request = newRequestName();
    postJournalEvent(
        windowControlChosenEvent,
        {{"pid", application}, {"label", label}, {"index", index}, {"option", option}, {"request", request}});
    return request;
}

void answerControlRequest(const JournalEvent& request, const ControlAnswer& answer) {
    auto name = request.data.value("request", std::string());
    if (name.empty()) return;
    // Menu-bar requests are answered with menu-bar.answered and every other type with
    // window-control.answered, so the waiter must pass the matching type.
    const char* type = request.type.starts_with("menu-bar.") ? menuBarControlAnsweredEvent : windowControlAnsweredEvent;
    nlohmann::json data{{"request", name}, {"done", answer.done}};
    // The reason is written only for refusals; a done answer carries none and reads back as empty.
    if (!answer.done) data["reason"] = answer.reason;
    tryPostJournalEvent(type, data);
}

std::optional<ControlAnswer> awaitControlAnswer(const std::string& answeredType, const std::string& request,
                                                pid_t answerer, JournalPosition from, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    auto root = machineRoot();
    for (;;) {
        // Each pass reads this type's events from `from`, skipping answers to other requests; the
        // first matching answer is returned.
        for (const auto& event : readJournalAdvancing(root, from, answeredType)) {
            if (event.type != answeredType || event.data.value("request", std::string()) != request) continue;
            return ControlAnswer{event.data.value("done", false), event.data.value("reason", std::string())};
        }
        // A process that has ended answers nothing more; its last answer was read above.
        if (kill(answerer, 0) != 0 && errno == ESRCH) return std::nullopt;
        // The deadline is checked only after a read, so even a zero bound reads the journal once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kivo::platform

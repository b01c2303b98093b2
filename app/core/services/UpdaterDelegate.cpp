/*
 * Forwards the updater's results to the main queue: found and not found both become
 * onUpdateInformation, with a version or nothing, and the install notice calls willInstall_.
 */
#include "core/services/UpdaterDelegate.h"

namespace kivo {

UpdaterDelegate::UpdaterDelegate(Scheduler& main, std::function<void()> willInstall)
    : main_(main), willInstall_(std::move(willInstall)) {}

void UpdaterDelegate::report(std::optional<std::string> version) {
    // Only a weak reference is held, so a delegate released before the queue turn is skipped.
    main_.post([weak = weak_from_this(), version = std::move(version)] {
        auto self = weak.lock();
        if (self && self->onUpdateInformation) self->onUpdateInformation(version);
    });
}

void UpdaterDelegate::didFindValidUpdate(const UpdateItem& item) { report(item.displayVersion); }

void UpdaterDelegate::didNotFindUpdate() { report(std::nullopt); }

void UpdaterDelegate::willInstallUpdate(const UpdateItem&) {
    main_.post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->willInstall_) self->willInstall_();
    });
}

} // namespace kivo

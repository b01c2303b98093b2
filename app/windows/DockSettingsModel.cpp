#include "windows/DockSettingsModel.h"

#include "core/base/DocumentSaver.h"

#include <exception>

namespace kivo {

DockSettingsModel::DockSettingsModel(DockSettingsEnvironment environment, QObject* parent)
    : QObject(parent), env_(environment), restartTask_(env_.main), retry_(env_.main) {
    // A domain that could not be read is read again by the settings' retry as well.
    following_ = followSettingsFile(env_.dock, env_.main, {autohideKey, delayKey, animationKey}, [this] { publish(); });
    reload();
}

DockSettingsModel::~DockSettingsModel() { *alive_ = false; }

void DockSettingsModel::reload() {
    // From the file as it is now, even after a read of it failed; a change that waited may land with it.
    settle(env_.dock.synchronize(), std::nullopt);
    publish();
}

std::optional<platform::DefaultValue> DockSettingsModel::shown(const std::string& key) const {
    // A change the file has not taken is not shown as made: the Dock reads the file.
    if (!env_.dock.fileHolds(key)) return env_.dock.onRecord(key);
    return env_.dock.object(key);
}

void DockSettingsModel::publish() {
    // A value of another type reads as off or as the Dock's default.
    // The Dock's own switch is a Boolean only: a number or a text is not converted here.
    auto stored = shown(autohideKey);
    autohide_ = stored && stored->type() == platform::DefaultValue::Type::boolean && stored->asBool();
    auto number = [this](const char* key) {
        auto value = shown(key);
        return value ? value->number() : std::nullopt;
    };
    delay_ = number(delayKey);
    animation_ = number(animationKey);
    emit changed();
}

void DockSettingsModel::write(const std::string& key, const std::optional<platform::DefaultValue>& value,
                              double restartDelay) {
    if (value)
        env_.dock.set(key, *value);
    else
        env_.dock.remove(key);
    const bool stored = env_.dock.synchronize();
    if (!stored) changeWaits_ = true;
    settle(stored, restartDelay);
}

void DockSettingsModel::settle(bool stored, std::optional<double> restartDelay) {
    if (!stored) {
        message_ = DocumentSaver::saveFailureText("The Dock's settings", env_.dock.health().unsaved.value_or(""));
        if (!retry_.isRunning()) retry_.start(retryDelay, [this] { settle(env_.dock.synchronize(), std::nullopt); });
        publish();
        return;
    }
    retry_.stop();
    const bool waited = changeWaits_;
    changeWaits_ = false;
    message_.clear();
    // The Dock reads its preferences when it starts: it restarts for a change its file now holds, and for
    // none it never got.
    if (restartDelay)
        restartDock(*restartDelay);
    else if (waited)
        restartDock(0);
    if (waited) publish();
}

void DockSettingsModel::setAutohide(bool on) {
    autohide_ = on;
    emit changed();
    write(autohideKey, platform::DefaultValue::boolean(on), 0);
}

void DockSettingsModel::setValue(const std::string& key, std::optional<double> value) {
    std::optional<platform::DefaultValue> stored;
    if (value) stored = platform::DefaultValue::float32(static_cast<float>(*value));
    write(key, stored, valueRestartDelay);
}

void DockSettingsModel::setDelay(std::optional<double> value) {
    delay_ = value;
    emit changed();
}

void DockSettingsModel::setAnimation(std::optional<double> value) {
    animation_ = value;
    emit changed();
}

void DockSettingsModel::restartDock(double delaySeconds) {
    restartTask_.start(Seconds(delaySeconds), [this] { launchRestart(); });
}

void DockSettingsModel::launchRestart() {
    env_.dock.synchronize();
    ChildProcessOptions options;
    options.path = restartCommand;
    options.arguments = {"Dock"};
    options.errors = ChildStream::discard;
    ChildProcessHandlers handlers;
    auto* main = &env_.main;
    handlers.onExit = [this, main, alive = alive_](int) {
        // Let go on a later turn: the child is not destroyed from inside its own handler.
        main->post([this, alive] {
            if (!*alive) return;
            restarts_.remove_if([](const auto& child) { return child->exitStatus().has_value(); });
        });
    };
    try {
        restarts_.push_back(env_.children.launch(options, std::move(handlers), env_.main));
    } catch (const std::exception&) {
        // The values stay written; the Dock reads them the next time it starts.
    }
}

} // namespace kivo

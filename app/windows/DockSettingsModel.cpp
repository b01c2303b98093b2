#include "windows/DockSettingsModel.h"

#include <exception>

namespace kivo {

DockSettingsModel::DockSettingsModel(DockSettingsEnvironment environment, QObject* parent)
    : QObject(parent), env_(environment), restartTask_(env_.main) {
    // A domain that could not be read is read again by the settings' retry as well.
    following_ = followSettingsFile(env_.dock, env_.main, {autohideKey, delayKey, animationKey}, [this] { publish(); });
    reload();
}

DockSettingsModel::~DockSettingsModel() { *alive_ = false; }

void DockSettingsModel::reload() {
    // From the file as it is now, even after a read of it failed.
    env_.dock.synchronize();
    publish();
}

void DockSettingsModel::publish() {
    // A value of another type reads as off or as the Dock's default.
    // The Dock's own switch is a Boolean only: a number or a text is not converted here.
    auto stored = env_.dock.object(autohideKey);
    autohide_ = stored && stored->type() == platform::DefaultValue::Type::boolean && stored->asBool();
    delay_ = env_.dock.number(delayKey);
    animation_ = env_.dock.number(animationKey);
    emit changed();
}

void DockSettingsModel::setAutohide(bool on) {
    autohide_ = on;
    emit changed();
    env_.dock.set(autohideKey, platform::DefaultValue::boolean(on));
    env_.dock.synchronize();
    restartDock(0);
}

void DockSettingsModel::setValue(const std::string& key, std::optional<double> value) {
    if (value)
        env_.dock.set(key, platform::DefaultValue::float32(static_cast<float>(*value)));
    else
        env_.dock.remove(key);
    env_.dock.synchronize();
    restartDock(valueRestartDelay);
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

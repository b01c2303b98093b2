#pragma once

#include "core/widgets/Appearance.h"
#include "platform/services/Bundle.h"

#include <QMetaObject>
#include <QObject>

#include <optional>
#include <string>

namespace kivo {

// The Dock icon in the light or dark variant of the effective appearance ("AppIcon" or "AppIconDark" from
// the bundle's resources), unless the information file names an icon of its own. What the application
// looks like goes into the machine's journal ("ui.appearance": {dark, dockIcon}) on each change, where a
// person or a test reads it.
class DockIcon : public QObject {
  public:
    DockIcon(AppearanceController& appearance, const platform::Bundle& bundle, QObject* parent = nullptr);

    void start();
    void stop();

    // The name of the icon file applied, or nothing.
    const std::optional<std::string>& current() const { return current_; }

  private:
    void update();
    void publish() const;

    AppearanceController& appearance_;
    const platform::Bundle& bundle_;
    bool followsAppearance_ = false;
    std::optional<std::string> current_;
    QMetaObject::Connection connection_;
};

} // namespace kivo

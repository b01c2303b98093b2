#pragma once

#include "core/services/PermissionsModel.h"
#include "platform/services/SystemVersion.h"
#include "platform/services/UserDefaults.h"

#include <QDialog>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kivo {

class KIVOSounds;

// What the sheet does beyond reading the model.
struct PermissionsSheetActions {
    // Every feature controller re-decides what it may do ("Check again", after the model's refresh).
    std::function<void()> recheckFeatures;
    // Quits and starts kivo again ("Restart kivo").
    std::function<void()> relaunch;
    // Opens a System Settings pane; false when it could not be opened (nothing is shown then).
    std::function<bool(const std::string& url)> openURL;
    // The operating system's major version, which names the Accessibility permission; asked at each update,
    // as a version that could not be read at launch is read later.
    std::function<int()> systemMajorVersion = [] { return platform::defaultSystemMajorVersion(); };
};

struct PermissionsSheetEnvironment {
    PermissionsModel& model;
    // "permissionSetupDeclined", the "Don't ask at launch" checkbox.
    platform::UserDefaults& defaults;
    PermissionsSheetActions actions;
    // Plays the checkbox's toggle sound; none without it.
    KIVOSounds* sounds = nullptr;
};

// The permission setup sheet: the two permissions with their state and settings panes, a restart offer
// while Input Monitoring waits for one, and "Check again". Shows the model's state again on every
// changed() of the model and keeps no copy of it.
class PermissionsSheet : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* declinedKey = "permissionSetupDeclined";

    explicit PermissionsSheet(PermissionsSheetEnvironment environment, QWidget* parent = nullptr);

    // The model refreshes, then the features re-check.
    void checkAgain();

    // What the sheet shows now, for a person or a test watching it:
    // {"rows": [{"title", "status", "granted"}, ...], "footnote": bool, "restartButton": bool,
    //  "declineCheckbox": bool}.
    nlohmann::json describe() const;

    QCheckBox* declineCheckbox() const { return decline_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }
    QPushButton* restartButton() const { return restart_; }
    QPushButton* doneButton() const { return done_; }
    // The "Open Settings" buttons, Accessibility first.
    QPushButton* openSettingsButton(PermissionsModel::Kind kind) const;

    QSize sizeHint() const override;

  signals:
    // After the sheet showed the model's state again.
    void contentChanged();

  private:
    struct Row {
        PermissionsModel::Kind kind;
        QWidget* symbol = nullptr;
        QLabel* title = nullptr;
        QLabel* status = nullptr;
        QPushButton* openSettings = nullptr;
    };
    QWidget* makeRow(Row& row, QWidget* parent);
    QString title(PermissionsModel::Kind kind) const;
    void update();

    PermissionsSheetEnvironment env_;
    Row rows_[2];
    QLabel* footnote_ = nullptr;
    QWidget* declineRow_ = nullptr;
    QCheckBox* decline_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QPushButton* restart_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace kivo

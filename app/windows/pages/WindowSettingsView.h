#pragma once

#include "common/Scheduler.h"
#include "core/widgets/ShortcutRecorderView.h"
#include "windows/DockSettingsModel.h"

#include <QString>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace kivo {

class DockSettingsView;
class KIVOSounds;
class NotificationCenter;
class ShortcutRecorderButton;
class WindowManager;
class WindowThrowSettings;

struct WindowSettingsEnvironment {
    WindowManager& windows;
    Scheduler& main;
    // The recording flag of the shortcut cells, and their beep.
    ShortcutRecorderEnvironment recorder;
    // What the Dock rows make their model with.
    DockSettingsEnvironment dock;
    // Plays the sounds of the switches, chips and sliders when given.
    KIVOSounds* sounds = nullptr;
    // Tells the Dock rows when the application becomes active, so they read the Dock's preferences again.
    NotificationCenter* notifications = nullptr;
};

// The groups of the shortcut list and the actions each shows for a search: the query trimmed, then an
// action stays when its title or its group's title contains it, case-insensitively. Groups in catalogue
// order, without the empty ones.
std::vector<std::pair<std::string, std::vector<std::string>>> shortcutListGroups(const QString& search);

// A titled card of the Windows page.
class WindowSettingsSection : public QWidget {
  public:
    WindowSettingsSection(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }

  private:
    QLabel* title_;
};

// The Windows page: the switch of window management, its latest message, Window Throw, the Dock and the
// keyboard shortcut of every window action by group, with a search. It keeps no settings: it redraws
// from the window manager on every change and calls only its setters, so a refused change springs back.
class WindowSettingsView : public QWidget {
  public:
    // One action's row of the shortcut list.
    struct ShortcutRow {
        QWidget* row = nullptr;
        QLabel* title = nullptr;
        QLabel* warning = nullptr;
        // A refusal of the shortcut recorded in this row, said under it.
        QLabel* refusal = nullptr;
        ShortcutRecorderButton* recorder = nullptr;
        QToolButton* remove = nullptr;
    };
    struct GroupBlock {
        QWidget* divider = nullptr;
        QWidget* block = nullptr;
        QAbstractButton* header = nullptr;
        QLabel* count = nullptr;
        std::vector<std::string> actions;
    };

    explicit WindowSettingsView(WindowSettingsEnvironment environment, QWidget* parent = nullptr);
    ~WindowSettingsView() override;

    QCheckBox* enableSwitch() const { return enabled_; }
    QWidget* messageRow() const { return messageRow_; }
    QLabel* messageLabel() const { return message_; }
    std::vector<WindowSettingsSection*> sections() const { return sections_; }
    WindowThrowSettings* throwSettings() const { return throw_; }
    QCheckBox* minimizeSwitch() const { return minimize_; }
    QCheckBox* hideSwitch() const { return hide_; }
    QWidget* dockClickRows() const { return dockClickRows_; }
    DockSettingsView* dockSettings() const { return dock_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* noMatchLabel() const { return noMatch_; }
    const GroupBlock& group(const std::string& title) const { return groups_.at(title); }
    const ShortcutRow& row(const std::string& actionID) const { return rows_.at(actionID); }
    // Whether the group's rows show (expanded, or searching).
    bool groupExpanded(const std::string& title) const;
    const std::set<std::string>& expandedGroups() const { return expanded_; }

  private:
    QWidget* makeHeader();
    QWidget* makeDockSection();
    QWidget* makeShortcutsSection();
    QWidget* makeDockClickRow(const QString& title, const char* symbol, const QString& subtitle, QCheckBox*& toggle);
    void toggleGroup(const std::string& title);
    void applyFilter();
    void redraw();

    WindowSettingsEnvironment env_;
    QCheckBox* enabled_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
    std::vector<WindowSettingsSection*> sections_;
    WindowThrowSettings* throw_ = nullptr;
    QWidget* dockClickRows_ = nullptr;
    QCheckBox* minimize_ = nullptr;
    QCheckBox* hide_ = nullptr;
    DockSettingsView* dock_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* noMatch_ = nullptr;
    std::map<std::string, GroupBlock> groups_;
    std::map<std::string, ShortcutRow> rows_;
    std::set<std::string> expanded_;
    // The row whose recording the window manager refused, and what it said: shown there while it says so.
    std::string refusedAction_;
    std::string refusalText_;
    // The actions the search leaves, by group.
    std::map<std::string, std::vector<std::string>> shown_;
};

// The Windows page for the main window's page host: the view in a vertical scroll area.
QWidget* makeWindowsPage(WindowSettingsEnvironment environment, QWidget* parent = nullptr);

} // namespace kivo

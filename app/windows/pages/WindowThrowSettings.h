#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kivo {

class KIVOSounds;
class WindowActionGlyph;
class WindowManager;

struct ThrowModifierChipInfo {
    const char* symbol;
    const char* name;
    int bit; // the window manager's modifier-mask bit
};
// Control, Option, Command, Shift.
const std::array<ThrowModifierChipInfo, 4>& throwModifierChips();

struct ThrowSectorInfo {
    const char* direction; // "Right", "Upper right" ...
    const char* arrow;     // "arrow.right" ...
};
// By sector number: 0 to the right, counter-clockwise in steps of 45 degrees.
const std::array<ThrowSectorInfo, 8>& throwSectorInfo();

// The symbols of the chips set in the mask, in chip order ("⌃⌥").
std::string throwModifierSymbols(int mask);
// The catalogue actions whose title contains the search, case-insensitively, untrimmed.
std::vector<std::string> throwPickerActions(const QString& search);

// A modifier chip: accent-filled while its key is part of the mask.
class ThrowModifierChip : public QAbstractButton {
  public:
    ThrowModifierChip(const ThrowModifierChipInfo& info, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override;
    // What the chip draws at its present width: the symbol and the name, or the symbol alone.
    QString shownLabel() const;
    QFont labelFont() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

  private:
    ThrowModifierChipInfo info_;
    bool on_ = false;
};

// One of the eight outer cells: the sector's action as a thumbnail and its title, the direction's arrow
// in its corner.
class ThrowSectorCell : public QAbstractButton {
  public:
    ThrowSectorCell(int sector, QWidget* parent = nullptr);
    void setAction(const std::string& actionID, bool open);
    const std::string& actionID() const { return action_; }
    QString shownTitle() const;
    WindowActionGlyph* glyph() const { return glyph_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void fitTitle();

    int sector_;
    std::string action_;
    bool open_ = false;
    bool hovering_ = false;
    WindowActionGlyph* glyph_;
    QLabel* title_;
};

// The searchable list of every window action that a cell opens, as a popup attached to the cell.
class ThrowSectorActionPicker : public QFrame {
  public:
    ThrowSectorActionPicker(std::string selectedID, std::function<void(const std::string&)> onSelect,
                            QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    // The group titles and the action identifiers shown, in order.
    std::vector<std::string> shownGroups() const;
    std::vector<std::string> shownActions() const;
    // The row of an action, when shown.
    QAbstractButton* row(const std::string& actionID) const;

    // Told when the popup hides without a choice closing it first.
    std::function<void()> onDismiss;

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    void rebuild();

    std::string selected_;
    std::function<void(const std::string&)> onSelect_;
    QLineEdit* search_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
};

// The content of the "Window Throw" card: the chips, and the grid of sectors around the held keys. It
// reads the window manager's mask and sectors and changes them only through its setters.
class WindowThrowSettings : public QWidget {
  public:
    WindowThrowSettings(WindowManager& windows, KIVOSounds* sounds, QWidget* parent = nullptr);
    ~WindowThrowSettings() override;

    void redraw();

    ThrowModifierChip* chip(int index) const { return chips_[static_cast<std::size_t>(index)]; }
    ThrowSectorCell* cell(int sector) const { return cells_[static_cast<std::size_t>(sector)]; }
    QLabel* centreKeys() const { return centreKeys_; }
    std::optional<int> openSector() const { return openSector_; }
    ThrowSectorActionPicker* picker() const { return picker_; }
    void openPicker(int sector);

  private:
    void dismissPicker();

    WindowManager& windows_;
    std::array<ThrowModifierChip*, 4> chips_{};
    std::array<ThrowSectorCell*, 8> cells_{};
    QLabel* centreKeys_ = nullptr;
    std::optional<int> openSector_;
    ThrowSectorActionPicker* picker_ = nullptr;
};

} // namespace kivo

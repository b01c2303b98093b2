#pragma once

#include <QLayout>
#include <QList>

namespace kivo {

// A row of a page: a title, then the controls that go with it (a slider and its value, a recorder), and
// optionally a note under the controls. While the row is wide enough for the whole title and the
// controls at their smallest, the title takes its column (the width it asks for, giving way down to its
// whole text) and the controls the rest of the line, the note under them. On a narrower row the title
// goes on a line of its own above the controls and the note, which then take the row's full width, so a
// narrow page neither cuts the title nor squeezes a slider down to its handle.
class TitledRowLayout : public QLayout {
  public:
    // `controls` is taken over as the controls' line; `note` may be null.
    TitledRowLayout(QWidget* title, QLayout* controls, QWidget* note = nullptr, QWidget* parent = nullptr);
    ~TitledRowLayout() override;

    // Whether a row this wide keeps the title beside the controls.
    bool fitsOnOneLine(int width) const;
    // Keeps the title beside the controls only while they get the width they ask for, not merely their
    // smallest: a picker goes under its title before it would cut its choice.
    void setControlsWhole(bool whole);
    // Where the controls start, from the row's leading edge, at this width.
    int controlsIndent(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

  private:
    // The title's width beside the controls on a row of this inner width.
    int titleWidth(int width) const;
    // The title's whole text.
    int wholeTitle() const;
    // The width the controls need beside the title.
    int controlsBeside() const;
    int lay(const QRect& rect, bool apply) const;
    QLayoutItem* visible(QLayoutItem* item) const { return item && !item->isEmpty() ? item : nullptr; }

    QLayoutItem* title_ = nullptr;
    QLayoutItem* controls_ = nullptr;
    QLayoutItem* note_ = nullptr;
    bool controlsWhole_ = false;
};

} // namespace kivo

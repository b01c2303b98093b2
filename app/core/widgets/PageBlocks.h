#pragma once

#include "common/Scheduler.h"
#include "core/widgets/Tones.h"

#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QObject>
#include <QPalette>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace kivo {

class TitledRowLayout;

// The font at factor times its size, its weight kept; with a weight, at that weight.
QFont scaledFont(QFont font, double factor);
QFont scaledFont(QFont font, double factor, QFont::Weight weight);

// The text styles of the pages, from a widget's own font.
QFont headlineFont(QFont font);
QFont subheadlineFont(QFont font);
QFont calloutFont(QFont font);
QFont footnoteFont(QFont font);
QFont captionFont(QFont font);
// Digits of even width, so a changing value does not shift its neighbours.
QFont monospacedDigits(QFont font);

// Keeps a label's whole text on a narrow page: the page's rows give way elsewhere (a picker beside it
// cuts its choice instead).
void keepWholeText(QLabel* label);

// A plain-text label in the secondary tone, its font at factor times the parent's size and regular weight.
QLabel* secondaryLabel(const QString& text, double factor, QWidget* parent);

// A lasting warning as the pages and the panel show it: the triangle at `symbolSize`, then `text`
// beside it, wrapping, both in the warning colour. The row takes `text` in.
QWidget* warningRow(QLabel* text, int symbolSize, QWidget* parent);

// Wraps a page's content: at most maxWidth wide with the given alignment, 24 points of margin on the
// leading and trailing edges, 12 at the top and 24 at the bottom (the margins lie outside maxWidth).
// Every page uses maxWidth 700 and centre alignment.
QWidget* pageLayout(QWidget* content, int maxWidth = 700, Qt::Alignment alignment = Qt::AlignHCenter);

// Runs onActive when the page becomes the visible one and onInactive when it stops being it, each once
// per switch and always on a later turn of the main queue. Follows the page's "kivoPageActive" value
// (setPageActive); the first value, read on a later turn once the page sits in its container, counts as
// a switch only when it is true.
class PageActivityModifier : public QObject {
  public:
    PageActivityModifier(QWidget* page, Scheduler& mainQueue, std::function<void()> onActive,
                         std::function<void()> onInactive = {});
    ~PageActivityModifier() override;
    bool lastActive() const { return lastActive_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend void notifyPageActivity(QWidget* widget);
    void deliver(bool active);

    QWidget* page_;
    Scheduler& mainQueue_;
    std::function<void()> onActive_;
    std::function<void()> onInactive_;
    bool lastActive_ = false;
};

// Tells the page-activity modifiers of `widget` and of every widget inside it that its "kivoPageActive"
// value may have changed (setPageActive does). Main thread only.
void notifyPageActivity(QWidget* widget);

// Applies a PageActivityModifier owned by the page.
PageActivityModifier* pageActivity(QWidget* page, Scheduler& mainQueue, std::function<void()> onActive,
                                   std::function<void()> onInactive = {});

// A surface drawn by the theme: tinted glass in the glass theme, the regular material otherwise, in a
// rounded rectangle of the given corner radius (a capsule when the radius is negative).
class GlassSurface : public QWidget {
  public:
    explicit GlassSurface(QWidget* parent = nullptr, qreal cornerRadius = 12);
    qreal cornerRadius() const { return cornerRadius_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal cornerRadius_;
};

// Paints one glass or material shape; shared by the surfaces and by pages that draw their own.
void paintGlassShape(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QWidget* themed);

// Lets the one-line labels and pickers inside content shrink to a few letters and draws their text cut with
// an ellipsis when it does not fit, those that come later included (every page's content does this).
void shrinkTextsToFit(QWidget* content);

// A page's scroll container around its content: no frame, the content as wide as the view, scrolling
// vertically when it is taller, with the glass container's background.
QScrollArea* pageScrollArea(QWidget* content, QWidget* parent = nullptr);

// A page's scroll container background: the window colour in the standard theme, clear in the glass
// theme (GlassContainerModifier).
void applyGlassContainer(QWidget* container);

// The main window's background: thin material with the glass tint in the glass theme, nothing extra in
// the standard one (GlassWindowBackgroundModifier).
class GlassWindowBackground : public QWidget {
  public:
    explicit GlassWindowBackground(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled group of controls: the platform's group box in the standard theme, a glass box (headline
// title, 8 points of spacing, 12 of padding, radius 14) in the glass theme.
class GlassGroupBox : public QWidget {
  public:
    GlassGroupBox(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void updateTitleFont();
    QLabel* title_;
};

// A title and the content at the trailing edge, vertically centred, at least 24 points apart; on a row too
// narrow for the title and the whole content, the content goes on a line of its own under the title.
class LabeledRow : public QWidget {
  public:
    LabeledRow(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QWidget* content() const { return content_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* title_;
    QWidget* content_;
    QHBoxLayout* line_ = nullptr;
    TitledRowLayout* layout_ = nullptr;
};

// A hairline in a faint text colour from the leading margin to the trailing edge, drawn at paint time so
// it follows the appearance.
class Divider : public QWidget {
  public:
    explicit Divider(int leadingMargin = 0, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int margin_;
};

// A text on a faint capsule (a count, a badge); its contents margins pad the text.
class CapsuleLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Lays out its first item centred horizontally on a whole point, at the top of its bounds.
class CenteringLayout : public QLayout {
  public:
    explicit CenteringLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~CenteringLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override { return false; }

  private:
    QList<QLayoutItem*> items_;
};

} // namespace kivo

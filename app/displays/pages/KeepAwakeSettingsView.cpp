/*
 * Builds the Power page: two cards, each with a switch, a duration picker and an end-time label,
 * then a warning row and a status row. The constructor connects the user-only signals of the
 * switches and pickers to DisplayController setters, and each handler then redraws. The
 * controller's changed signal, a locale change and setTimeZone also redraw. redraw copies every
 * shown value from the controller into the widgets with their signals blocked, so filling the
 * controls never calls back into the controller.
 */
#include "displays/pages/KeepAwakeSettingsView.h"

#include "core/widgets/KeptFocus.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Picker.h"
#include "core/widgets/ProgressIndicator.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "displays/DisplayController.h"
#include "displays/pages/ShownMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>

namespace kivo {
namespace {

// Reads the number stored as the item's data at `index`. An item whose data is not a number gives
// nothing, so the caller skips the controller and only redraws.
std::optional<AwakeDuration> chosenDuration(QComboBox* timer, int index) {
    bool ok = false;
    auto minutes = timer->itemData(index).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return awakeDurationFromMinutes(minutes);
}

void showDuration(QComboBox* timer, AwakeDuration duration) {
    // Setting the index in code must not look like a user choice, so the picker's signals stay
    // blocked until the function returns.
    QSignalBlocker blocker(timer);
    // The cast matches the qlonglong stored for each item in makeCard. A duration with no item
    // makes findData return -1, which clears the picker's selection.
    timer->setCurrentIndex(timer->findData(static_cast<qlonglong>(duration)));
}

// A symbol beside a wrapping line of text.
// A warning in the one warning colour, text and symbol; other messages in the secondary tone.
QWidget* messageRow(const char* symbol, bool warning, QWidget* parent, QLabel*& label) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new SymbolView(symbol, 13, !warning, row);
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The label leaves through the reference, so the constructor keeps a pointer to each row's
    // text.
    label = secondaryLabel({}, 0.92, row);
    if (warning) {
        label->setForegroundRole(QPalette::WindowText);
        setWarningTone(label);
        setWarningTone(icon);
    }
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

KeepAwakeSettingsView::KeepAwakeSettingsView(DisplayController& controller, KIVOSounds* sounds, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // The second card alone is built with a progress indicator, and redraw relies on that. The
    // first card's progress stays null.
    keepAwake_ = makeCard(stack, "cup.and.saucer.fill", "Keep Awake",
                          "Keeps the Mac and display awake while the lid is open.", "Keep Awake timer", false);
    keepAwakePlus_ = makeCard(stack, "moon.zzz.fill", "Keep Awake +", "Prevents sleep even when the lid is closed.",
                              "Keep Awake + timer", true);

    // A state that lasts (a restart pending, a session that could not be ended) stays until it ends; the
    // status below is transient.
    warningRow_ = messageRow("exclamationmark.triangle", true, content, warning_);
    stack->addWidget(warningRow_);
    statusRow_ = messageRow("info.circle", false, content, status_);
    stack->addWidget(statusRow_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pageLayout(content));
    outer->addStretch(1);

    // Only what the user does calls an operation: clicked and activated never come from a redraw.
    connectSoundToggle(keepAwake_.toggle, this, sounds, [this](bool on) {
        controller_.setKeepAwake(on);
        redraw();
    });
    connectSoundToggle(keepAwakePlus_.toggle, this, sounds, [this](bool on) {
        controller_.setKeepAwakePlus(on, false);
        redraw();
    });
    connect(keepAwake_.timer, &QComboBox::activated, this, [this](int index) {
        // When no duration can be read, the controller is left alone. The redraw then puts the
        // picker back on the controller's duration.
        if (auto duration = chosenDuration(keepAwake_.timer, index)) controller_.setKeepAwakeDuration(*duration);
        redraw();
    });
    connect(keepAwakePlus_.timer, &QComboBox::activated, this, [this](int index) {
        if (auto duration = chosenDuration(keepAwakePlus_.timer, index))
            controller_.setKeepAwakePlusDuration(*duration);
        redraw();
    });
    connect(&controller_, &DisplayController::changed, this, [this] { redraw(); });
    // Fills every control from the controller before any change arrives.
    redraw();
}

KeepAwakeSettingsView::Card KeepAwakeSettingsView::makeCard(QVBoxLayout* stack, const char* symbol,
                                                            const QString& title, const QString& subtitle,
                                                            const QString& timerName, bool withProgress) {
    Card card;
    // The stack's parent widget is `content`, so each card belongs to the page before it is added
    // to the stack.
    auto* surface = new GlassSurface(stack->parentWidget(), 18);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(15, 10, 15, 10);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(new SymbolTile(symbol, 38, 11, surface));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    card.title = new QLabel(title, surface);
    card.title->setTextFormat(Qt::PlainText);
    card.title->setFont(scaledFont(card.title->font(), 1.0, QFont::DemiBold));
    titles->addWidget(card.title);
    card.subtitle = secondaryLabel(subtitle, 0.85, surface);
    card.subtitle->setWordWrap(true);
    titles->addWidget(card.subtitle);
    header->addLayout(titles, 1);
    header->addSpacing(6);
    if (withProgress) {
        card.progress = new ProgressIndicator(16, surface);
        header->addWidget(card.progress);
    }
    card.toggle = new QCheckBox(surface);
    card.toggle->setAccessibleName(title);
    header->addWidget(card.toggle);
    layout->addLayout(header);

    auto* timerRow = new QHBoxLayout();
    timerRow->addWidget(secondaryLabel("Timer", 0.85, surface));
    card.timer = new Picker(timerName, surface);
    card.timer->setFont(scaledFont(card.timer->font(), 0.92, QFont::Normal));
    // chosenDuration later reads each item's number back as minutes.
    for (auto duration : allAwakeDurations)
        card.timer->addItem(QString::fromUtf8(kivo::title(duration)), static_cast<qlonglong>(duration));
    timerRow->addWidget(card.timer);
    timerRow->addStretch(1);
    card.endsAt = secondaryLabel({}, 0.85, surface);
    timerRow->addWidget(card.endsAt);
    layout->addLayout(timerRow);

    stack->addWidget(surface);
    return card;
}

QString KeepAwakeSettingsView::endsAtText(std::chrono::system_clock::time_point end, const QLocale& locale,
                                          const QTimeZone& zone) {
    // duration_cast truncates toward zero, so an end 1 500 µs after a millisecond counts as 1 ms.
    // Any part below a millisecond is dropped.
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count();
    auto local = QDateTime::fromMSecsSinceEpoch(milliseconds, zone);
    // The short format shows hours and minutes only, in the order and clock style of the locale.
    return "Ends at " + locale.toString(local.time(), QLocale::ShortFormat);
}

void KeepAwakeSettingsView::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    redraw();
}

void KeepAwakeSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new locale changes how the end time is written, so the end labels are rebuilt.
    if (event->type() == QEvent::LocaleChange) redraw();
}

void KeepAwakeSettingsView::redraw() {
    const auto& c = controller_;
    // Read once so that both cards and the progress indicator agree on the same state.
    const bool working = c.keepAwakePlusWorking();
    struct Shown {
        const Card& card;
        bool on;
        AwakeDuration duration;
        std::optional<std::chrono::system_clock::time_point> endsAt;
    };
    for (const Shown& shown :
         {Shown{keepAwake_, c.keepAwake(), c.keepAwakeDuration(), c.keepAwakeEndsAt()},
          Shown{keepAwakePlus_, c.keepAwakePlus(), c.keepAwakePlusDuration(), c.keepAwakePlusEndsAt()}}) {
        {
            // The inner block limits the blocker to setChecked.
            QSignalBlocker blocker(shown.card.toggle);
            shown.card.toggle->setChecked(shown.on);
        }
        showDuration(shown.card.timer, shown.duration);
        // Both operations ignore the user while a Keep Awake + change runs; the controls say so.
        setControlEnabled(shown.card.toggle, !working);
        setControlEnabled(shown.card.timer, !working);
        // A card with no end time gets empty text and is hidden on the next line.
        shown.card.endsAt->setText(shown.endsAt ? endsAtText(*shown.endsAt, locale(), zone_) : QString());
        shown.card.endsAt->setVisible(shown.endsAt.has_value());
    }
    // Only the Keep Awake + card has a progress indicator; dereferencing the first card's would
    // hit a null pointer.
    keepAwakePlus_.progress->setVisible(working);
    // Only what answers this page: a display's refusal is the Displays page's.
    const auto warning = shownDisplayMessage(c.keepAwakeWarning(), c.keepAwakePlus());
    warning_->setText(QString::fromStdString(warning));
    warningRow_->setVisible(!warning.empty());
    // A message meant for another page clears this label. The row's visibility tests the raw
    // message, which is non-empty whenever the shown text is.
    const bool ours = c.messagePage() == MessagePage::power;
    status_->setText(ours ? QString::fromStdString(shownDisplayMessage(c.message(), c.keepAwakePlus())) : QString());
    statusRow_->setVisible(ours && !c.message().empty());
}

QWidget* makePowerPage(DisplayController& controller, KIVOSounds* sounds, QWidget* parent) {
    // The view is created without a parent; pageScrollArea takes it in.
    return pageScrollArea(new KeepAwakeSettingsView(controller, sounds), parent);
}

} // namespace kivo

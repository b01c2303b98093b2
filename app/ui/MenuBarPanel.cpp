#include "ui/MenuBarPanel.h"

#include "common/Timer.h"
#include "core/services/SettingsStatus.h"
#include "core/sounds/KIVOSounds.h"
#include "core/sounds/SoundSettings.h"
#include "core/widgets/DisabledReason.h"
#include "core/widgets/KeptFocus.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/PlatformKeys.h"
#include "core/widgets/ScreenTabOrder.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"
#include "displays/pages/ShownMessages.h"
#include "keyboard/KeyboardAutomationController.h"
#include "keyboard/pages/KeyboardAutomationView.h"
#include "ui/AwakeTimerMenu.h"
#include "ui/PanelDisplayBlock.h"
#include "ui/PanelRows.h"
#include "ui/RevealBox.h"
#include "ui/SettingsStatusLabel.h"
#include "ui/SettingsView.h"
#include "ui/SoundVolumeRow.h"
#include "windows/WindowManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivo {

// The small indeterminate progress indicator that stands in for the Keep Awake + timer while it switches.
// It turns on the main queue's clock, and only while it is on screen.
class Spinner : public QWidget {
  public:
    Spinner(Scheduler& main, QWidget* parent) : QWidget(parent), frames_(main) { setFixedSize(12, 12); }

  protected:
    void showEvent(QShowEvent*) override {
        frames_.start(Seconds(1.0 / 12), [this] {
            phase_ = (phase_ + 1) % spokes;
            update();
        });
    }
    void hideEvent(QHideEvent*) override { frames_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        auto color = palette().color(QPalette::WindowText);
        for (int spoke = 0; spoke < spokes; ++spoke) {
            color.setAlphaF(0.25 + 0.75 * ((spoke + spokes - phase_) % spokes) / (spokes - 1.0));
            painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
            double angle = 2 * std::numbers::pi * spoke / spokes;
            painter.drawLine(QPointF(std::cos(angle), std::sin(angle)) * 2.5,
                             QPointF(std::cos(angle), std::sin(angle)) * 5.5);
        }
    }

  private:
    static constexpr int spokes = 8;
    RepeatingTimer frames_;
    int phase_ = 0;
};

namespace {

// The display blocks' column: as tall as its blocks where the screen has room, scrolling where it has not,
// so the rows below it and the footer stay within reach however many displays there are.
class DisplayScroller : public QScrollArea {
  public:
    explicit DisplayScroller(QWidget* content, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        // Not a stop of its own: nothing on screen would show that it has the focus. Its controls are.
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setWidget(content);
        // The panel's surface shows through (a scroll area fills its content's background by default).
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
    }
    QSize sizeHint() const override {
        auto hint = widget()->sizeHint();
        const auto margins = contentsMargins();
        return {hint.width() + margins.left() + margins.right(), hint.height() + margins.top() + margins.bottom()};
    }
    // At least one display's name shows, however short the screen.
    QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 48)}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The blocks changed: the panel takes the column's new height.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// The panel's surface: the appearance's window colour under the material or glass, so its text reads the
// same whatever lies behind the panel (a dark window, or no compositor to blend with at all).
class PanelSurface : public QWidget {
  public:
    PanelSurface(QWidget* parent, qreal cornerRadius) : QWidget(parent), cornerRadius_(cornerRadius) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(shape, cornerRadius_, cornerRadius_);
        painter.fillPath(path, palette().color(QPalette::Window));
        paintGlassShape(painter, shape, cornerRadius_, this);
    }

  private:
    qreal cornerRadius_;
};

template <typename Label> Label* secondary(Label* label) {
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

MenuBarPanel::MenuBarPanel(const Controllers& controllers, MenuBarPanelEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), controllers_(controllers), env_(std::move(environment)) {
    setObjectName("menuBarPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(300);
    // The close key closes the panel as it closes every other window of kivo's.
    closeWindowOnPlatformKey(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new PanelSurface(this, 12);
    outer->addWidget(surface);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(9);
    auto& sounds = env_.sounds;

    // 1-2. The sounds and their volume.
    auto* soundsHeader = new QHBoxLayout();
    soundsHeader->addWidget(panelSymbol("speaker.wave.2.fill", surface), 0, Qt::AlignVCenter);
    soundsHeader->addWidget(new QLabel("kivo sounds", surface), 0, Qt::AlignVCenter);
    soundsHeader->addStretch(1);
    volumeText_ = secondary(new QLabel(surface));
    volumeText_->setFont(monospacedDigits(volumeText_->font()));
    soundsHeader->addWidget(volumeText_, 0, Qt::AlignVCenter);
    soundsSwitch_ = panelSwitch("Play App Sounds", surface);
    soundsHeader->addWidget(soundsSwitch_, 0, Qt::AlignVCenter);
    layout->addLayout(soundsHeader);
    volumeRow_ =
        new SoundVolumeRow({
                               .read = [] { return masterSoundVolume(applicationDefaultsReader()(soundVolumeKey)); },
                               .write =
                                   [this](double volume) {
                                       storeSoundVolume(volume, env_.sounds.bank());
                                       showSoundSettings();
                                   },
                           },
                           &sounds, surface);
    layout->addWidget(volumeRow_);
    layout->addWidget(panelDivider(surface));

    // 4. The displays.
    // Made inside the panel, so its blocks are the panel's from the start.
    displayArea_ = new QWidget(surface);
    displayLayout_ = new QVBoxLayout(displayArea_);
    displayLayout_->setContentsMargins(0, 0, 0, 0);
    displayLayout_->setSpacing(9);
    displaysPlaceholder_ = secondary(new PanelCaption(displayArea_));
    displayLayout_->addWidget(displaysPlaceholder_);
    layout->addWidget(new DisplayScroller(displayArea_, surface), 1);
    layout->addWidget(panelDivider(surface));

    // 6. The feature rows.
    auto featureRow = [&](const char* symbol, const char* title, const char* label, QCheckBox*& toggle) {
        auto* row = new QWidget(surface);
        toggle = panelSwitch(label, row);
        auto* rowLayout = panelRow(row, symbol, new QLabel(title, row), 8, 0);
        layout->addWidget(row);
        return rowLayout;
    };
    featureRow("macwindow.on.rectangle", "Windows", "Windows", windowsSwitch_)->addWidget(windowsSwitch_);
    featureRow("keyboard", "Automatic Keyboard Layout", "Switch keyboard layout", keyboardSwitch_)
        ->addWidget(keyboardSwitch_);
    auto* display = controllers_.display;
    keepAwakeTimer_ = new AwakeTimerMenu("Keep Awake", [this, display](AwakeDuration duration) {
        display->setKeepAwakeDuration(duration);
        showControllers();
    });
    auto* keepAwakeRow = featureRow("cup.and.saucer.fill", "Keep Awake", "Keep Awake", keepAwakeSwitch_);
    keepAwakeRow->addWidget(keepAwakeTimer_, 0, Qt::AlignVCenter);
    keepAwakeRow->addWidget(keepAwakeSwitch_, 0, Qt::AlignVCenter);
    keepAwakePlusTimer_ = new AwakeTimerMenu("Keep Awake +", [this, display](AwakeDuration duration) {
        display->setKeepAwakePlusDuration(duration);
        showControllers();
    });
    auto* keepAwakePlusRow = featureRow("moon.zzz.fill", "Keep Awake +", "Keep Awake +", keepAwakePlusSwitch_);
    keepAwakePlusSpinner_ = new Spinner(env_.main, surface);
    keepAwakePlusSpinner_->hide();
    keepAwakePlusRow->addWidget(keepAwakePlusTimer_, 0, Qt::AlignVCenter);
    keepAwakePlusRow->addWidget(keepAwakePlusSpinner_, 0, Qt::AlignVCenter);
    keepAwakePlusRow->addWidget(keepAwakePlusSwitch_, 0, Qt::AlignVCenter);

    // 7-8. The messages; the display settings' warning stays while it holds, beside the transient message.
    // The lasting warning reads as the pages' does: the warning colour and its triangle.
    displayWarning_ = new PanelCaption(surface);
    displayWarningRow_ = warningRow(displayWarning_, 11, surface);
    displayWarningRow_->hide();
    layout->addWidget(displayWarningRow_);
    displayMessage_ = secondary(new PanelCaption(surface));
    layout->addWidget(displayMessage_);
    keyboardMessage_ = new PanelCaption(surface);
    setWarningTone(keyboardMessage_);
    layout->addWidget(keyboardMessage_);
    settingsStatus_ = new SettingsStatusLabel(controllers_.settingsStatus, surface);
    settingsStatus_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsStatus_);
    layout->addWidget(panelDivider(surface));

    // 10. The footer.
    auto* footer = new QHBoxLayout();
    open_ = new QPushButton(symbolIcon("macwindow"), "Open kivo", surface);
    open_->setDefault(true);
    quitButton_ = new QPushButton(symbolIcon("power"), "Quit", surface);
    footer->addWidget(open_);
    footer->addStretch(1);
    footer->addWidget(quitButton_);
    layout->addLayout(footer);

    // Only what the user does calls an operation: clicked never comes from showing the state. Each switch
    // stores its value before its sound, so turning sounds on is heard and turning them off is not.
    connectSoundToggle(soundsSwitch_, this, &sounds, [this](bool on) {
        storeInterfaceSoundsEnabled(on, env_.sounds.bank());
        showSoundSettings();
    });
    connectSoundToggle(windowsSwitch_, this, &sounds, [this](bool on) {
        controllers_.windows->setEnabled(on);
        showControllers();
    });
    connectSoundToggle(keyboardSwitch_, this, &sounds, [this](bool on) {
        controllers_.keyboard->setEnabled(on);
        showControllers();
    });
    connectSoundToggle(keepAwakeSwitch_, this, &sounds, [this](bool on) {
        controllers_.display->setKeepAwake(on);
        showControllers();
    });
    connectSoundToggle(keepAwakePlusSwitch_, this, &sounds, [this](bool on) {
        controllers_.display->setKeepAwakePlus(on, false);
        showControllers();
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        hide();
        if (env_.openMainWindow) env_.openMainWindow();
    });
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        hide();
        if (env_.quit) env_.quit();
    });
    connect(controllers_.display, &DisplayController::changed, this, [this] { showControllers(); });
    connect(controllers_.keyboard, &KeyboardAutomationController::changed, this, [this] { showControllers(); });
    connect(controllers_.windows, &WindowManager::changed, this, [this] { showControllers(); });
    if (controllers_.settingsStatus)
        connect(controllers_.settingsStatus, &SettingsStatus::changed, this, [this] { showControllers(); });
    // The Settings window writes the same settings; writes may come from any thread.
    std::weak_ptr<const bool> alive = alive_;
    soundSettingsObservation_ =
        platform::UserDefaults::standard().observe([this, alive, main = &env_.main](const std::string& key) {
            if (key != interfaceSoundsEnabledKey && key != soundVolumeKey) return;
            main->post([this, alive] {
                if (alive.lock()) showSoundSettings();
            });
        });
    // Tab follows the panel as it reads, whatever order its parts were made or came in: each display
    // block whole where it stands, each row from its leading edge.
    followScreenTabOrder(this);
}

MenuBarPanel::~MenuBarPanel() { soundSettingsObservation_.reset(); }

std::vector<PanelDisplayBlock*> MenuBarPanel::displayBlocks() const {
    std::vector<PanelDisplayBlock*> ordered;
    for (auto id : order_) ordered.push_back(blocks_.at(id));
    return ordered;
}

QWidget* MenuBarPanel::keepAwakePlusSpinner() const { return keepAwakePlusSpinner_; }

void MenuBarPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    lastPublished_ = nullptr;
    // What changed while the panel was hidden was not shown: everything is shown afresh, names included.
    showSoundSettings();
    laidOut_.reset();
    showControllers();
    controllers_.display->refreshDisplays(true);
    controllers_.keyboard->refreshSources();
}

void MenuBarPanel::showSoundSettings() {
    if (!isVisible()) return;
    auto read = applicationDefaultsReader();
    const bool on = interfaceSoundsEnabled(read(interfaceSoundsEnabledKey));
    auto volume = masterSoundVolume(read(soundVolumeKey));
    showToggle(soundsSwitch_, on, true);
    volumeText_->setText(QString::fromStdString(wholePercentText(volume)));
    volumeRow_->sync();
    setEnabledSayingWhy(volumeRow_, on, SettingsView::soundVolumeNeedsSoundsReason);
    published();
}

void MenuBarPanel::showControllers() {
    if (!isVisible()) return;
    showDisplays();
    const auto& display = *controllers_.display;
    const auto& keyboard = *controllers_.keyboard;
    showToggle(windowsSwitch_, controllers_.windows->enabled(), true);
    showToggle(keyboardSwitch_, keyboard.enabled(), keyboard.enabled() || keyboard.available());
    setEnabledSayingWhy(keyboardSwitch_, keyboardSwitch_->isEnabled(), KeyboardAutomationView::layoutsUnlistedReason);
    const bool switching = display.keepAwakePlusWorking();
    showToggle(keepAwakeSwitch_, display.keepAwake(), !switching);
    showToggle(keepAwakePlusSwitch_, display.keepAwakePlus(), !switching);
    keepAwakeTimer_->setCurrent(display.keepAwakeDuration());
    keepAwakePlusTimer_->setCurrent(display.keepAwakePlusDuration());
    if (keepAwakePlusTimer_->isHidden() != switching) {
        setControlShown(keepAwakePlusTimer_, !switching);
        keepAwakePlusSpinner_->setVisible(switching);
    }
    displayWarning_->showText(shownDisplayMessage(display.warning(), display.keepAwakePlus()));
    displayWarningRow_->setVisible(!displayWarning_->isHidden());
    displayMessage_->showText(shownDisplayMessage(display.message(), display.keepAwakePlus()));
    keyboardMessage_->showText(keyboard.message());
    published();
}

void MenuBarPanel::showDisplays() {
    auto& controller = *controllers_.display;
    const auto& displays = controller.displays();
    if (!laidOut_ || displays != *laidOut_) {
        // Names are read from the window system, so only when the list (or the panel) is new.
        auto screens = currentScreenNames();
        std::vector<std::uint32_t> order;
        std::map<std::uint32_t, PanelDisplayBlock*> kept;
        for (const auto& record : displays) {
            if (kept.count(record.id)) continue;
            auto found = blocks_.find(record.id);
            PanelDisplayBlock* block = nullptr;
            if (found != blocks_.end()) {
                block = found->second;
                blocks_.erase(found);
            } else {
                block = new PanelDisplayBlock(
                    controller, record, env_.main, env_.sounds, [this] { showControllers(); }, displayArea_);
            }
            kept[record.id] = block;
            order.push_back(record.id);
            // The layout's order follows the list's; the caption stays last.
            displayLayout_->removeWidget(block);
            displayLayout_->insertWidget(static_cast<int>(order.size()) - 1, block);
            block->setVisible(true);
            block->setDisplay(record, displayName(record, screens));
        }
        // A gone display's block may be the one whose switch is being handled: it goes on a later turn.
        for (auto& [id, block] : blocks_) {
            block->hide();
            displayLayout_->removeWidget(block);
            block->deleteLater();
        }
        blocks_ = std::move(kept);
        order_ = std::move(order);
        laidOut_ = displays;
    }
    for (auto id : order_) blocks_.at(id)->showState();
    displaysPlaceholder_->showText(!displays.empty()        ? std::string()
                                   : controller.isWorking() ? std::string("Finding displays\u2026")
                                                            : std::string("No brightness controls available"));
}

void MenuBarPanel::published() {
    if (!env_.publish || publishPending_) return;
    // One description for everything a turn of the main loop changed.
    publishPending_ = true;
    std::weak_ptr<const bool> alive = alive_;
    env_.main.post([this, alive] {
        if (!alive.lock()) return;
        publishPending_ = false;
        if (!isVisible()) return;
        // Levels are not described, so the frames of a brightness change publish nothing new.
        auto shown = describe();
        if (shown == lastPublished_) return;
        lastPublished_ = shown;
        env_.publish(shown);
    });
}

void MenuBarPanel::popUp(const QPoint& anchor) {
    anchor_ = anchor;
    fitOnScreen();
    show();
    raise();
    activateWindow();
}

void MenuBarPanel::fitOnScreen() {
    if (!anchor_) return;
    // Its content's height, but never taller than the screen: the display blocks scroll instead.
    if (auto* panelLayout = layout()) panelLayout->activate();
    int wanted = sizeHint().height();
    if (auto* screen = QGuiApplication::screenAt(*anchor_))
        wanted = std::min(wanted, screen->availableGeometry().height());
    const QSize size(width(), std::max(wanted, minimumHeight()));
    if (size != this->size()) resize(size);
    keepOnScreen();
}

void MenuBarPanel::keepOnScreen() {
    if (!anchor_) return;
    QPoint position(anchor_->x() - width() / 2, anchor_->y());
    if (auto* screen = QGuiApplication::screenAt(*anchor_)) {
        auto area = screen->availableGeometry();
        position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        position.setY(std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    }
    if (position != pos()) move(position);
}

bool MenuBarPanel::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A display plugged or a message shown while open changes the content: the panel takes its new size
    // (a layout grows an open window at once, but never shrinks it) and stays on the screen.
    if (event->type() == QEvent::LayoutRequest && isVisible()) fitOnScreen();
    return handled;
}

void MenuBarPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) keepOnScreen();
}

MenuBarPanel::Press MenuBarPanel::press(const QString& label) {
    Press result;
    if (!isVisible()) return result;
    for (auto* button : findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        if (button->accessibleName() != label && (!button->accessibleName().isEmpty() || button->text() != label))
            continue;
        if (!button->isEnabled()) {
            // There, but not to be pressed: the first such one says why, unless an enabled one follows.
            if (!result.disabled) result.disabled = whyDisabled(button).toStdString();
            continue;
        }
        button->click();
        result.pressed = true;
        result.disabled.reset();
        return result;
    }
    return result;
}

nlohmann::json MenuBarPanel::describe() const {
    auto toggle = [](const QCheckBox* box) {
        return nlohmann::json{{"on", box->isChecked()}, {"enabled", box->isEnabled()}};
    };
    nlohmann::json shown;
    shown["sounds"] = toggle(soundsSwitch_);
    shown["volume"] = volumeText_->text().toStdString();
    shown["volumeEnabled"] = volumeRow_->isEnabled();
    auto displays = nlohmann::json::array();
    for (auto* block : displayBlocks()) {
        nlohmann::json entry{{"name", block->nameLabel()->text().toStdString()},
                             {"power", toggle(block->powerSwitch())}};
        // Why the switch cannot be used, as it says to the user.
        if (!block->powerSwitch()->toolTip().isEmpty())
            entry["power"]["reason"] = block->powerSwitch()->toolTip().toStdString();
        if (!block->brightnessControlRow()->isHidden())
            entry["brightnessControl"] = toggle(block->brightnessControlSwitch());
        entry["slider"] = block->sliderBox()->revealed();
        displays.push_back(std::move(entry));
    }
    shown["displays"] = std::move(displays);
    if (!displaysPlaceholder_->isHidden()) shown["displaysCaption"] = displaysPlaceholder_->text().toStdString();
    shown["windows"] = toggle(windowsSwitch_);
    shown["keyboard"] = toggle(keyboardSwitch_);
    shown["keepAwake"] = toggle(keepAwakeSwitch_);
    shown["keepAwakeTimer"] = keepAwakeTimer_->text().toStdString();
    shown["keepAwakePlus"] = toggle(keepAwakePlusSwitch_);
    shown["keepAwakePlusTimer"] =
        keepAwakePlusSpinner_->isHidden() ? keepAwakePlusTimer_->text().toStdString() : std::string("switching");
    if (!displayWarning_->isHidden()) shown["displayWarning"] = displayWarning_->text().toStdString();
    if (!displayMessage_->isHidden()) shown["displayMessage"] = displayMessage_->text().toStdString();
    if (!keyboardMessage_->isHidden()) shown["keyboardMessage"] = keyboardMessage_->text().toStdString();
    if (auto settings = settingsStatus_->shownText(); !settings.empty()) shown["settingsMessage"] = settings;
    return shown;
}

} // namespace kivo

/*
 * Tests the Smooth Scrolling mouse card and the text and preview helpers it displays. The two
 * plain tests treat glideDurationText, scrollBoostText, brakingText and the preview summaries as
 * pure functions of their numbers. The fixture tests build the card with
 * makeSmoothScrollingSection on a started mouse controller with fake sound players. They then
 * click its switch, drag its sliders and press its reset buttons, and read back the controller's
 * record, revision, pending save and played sounds. Anything the card must open with, such as the
 * render test's record, is set on the controller before make().
 */
#include "mouse/pages/SmoothScrollingPage.h"

#include "MouseSectionTest.h"
#include "mouse/pages/ScrollPreview.h"

#include <QCheckBox>
#include <QLabel>

namespace kivo {
namespace {

class SmoothScrollingPageTest : public test::MouseSectionTest {
  protected:
    SmoothScrollingPage& make() {
        // The section comes back as a general widget pointer and is cast down. With no parent
        // given, the unique_ptr is its only owner, and calling make() again deletes the earlier
        // card.
        page.reset(static_cast<SmoothScrollingPage*>(makeSmoothScrollingSection(environment(), nullptr)));
        return *page;
    }
    std::unique_ptr<SmoothScrollingPage> page;
};

TEST(SmoothScrollingTexts, ValueTextsOfTheThreeRows) {
    struct Case {
        double value;
        QString duration, boost, braking;
    };
    for (const Case& c : std::vector<Case>{
             {0.0, "0 ms", "1.0×", "Gentle"},
             {0.1, "100 ms", "1.1×", "Gentle"},
             {0.32, "320 ms", "1.2×", "Gentle"},
             {0.33, "330 ms", "1.2×", "Balanced"},
             {0.38, "380 ms", "1.2×", "Balanced"},
             {0.4, "400 ms", "1.2×", "Balanced"},
             {0.67, "670 ms", "1.4×", "Balanced"},
             {0.68, "680 ms", "1.4×", "Firm"},
             {1.0, "1000 ms", "1.6×", "Firm"},
             {-0.5, "-500 ms", "1.0×", "Gentle"},
             {3.0, "3000 ms", "1.6×", "Firm"},
         }) {
        EXPECT_EQ(glideDurationText(c.value), c.duration) << c.value;
        EXPECT_EQ(scrollBoostText(c.value), c.boost) << c.value;
        EXPECT_EQ(brakingText(c.value), c.braking) << c.value;
    }
    EXPECT_EQ(glideDurationText(0.3805), "381 ms") << "rounded to a whole millisecond";
}

// Only travel is fixed per case; the peak is whatever previewPeakSpeed gives for the same
// settings. A boost of −1 clamps like 0, giving the plain 120 px.
TEST(SmoothScrollingTexts, ThePreviewSummarisesThreeQuickWheelSteps) {
    // Without boost the three steps travel 3 × 40 px; with full boost 40 × (1 + 1.6 + 2.2). The glides are
    // over well before 1.4 s, so the whole distance shows.
    struct Case {
        ScrollPreviewSettings settings;
        int travel;
    };
    for (const Case& c : std::vector<Case>{
             {{0.38, 0.4, 0.5}, 148},
             {{0.38, 0.0, 0.5}, 120},
             {{0.38, 1.0, 1.0}, 192},
             {{0.25, -1.0, 0.0}, 120},
         }) {
        const auto& s = c.settings;
        const int peak = previewPeakSpeed(s.duration, s.acceleration, s.brake);
        EXPECT_EQ(scrollPreviewSummary(s), QString::fromUtf8("%1 px travel · %2 px/s peak").arg(c.travel).arg(peak));
        EXPECT_EQ(scrollPreviewAccessibleValue(s),
                  QString("%1 pixels traveled, peak speed %2 pixels per second").arg(c.travel).arg(peak));
    }
    // This one pins the peak speed of the default settings, which the page test expects to see on
    // the card.
    EXPECT_EQ(scrollPreviewSummary({0.38, 0.4, 0.5}), QString::fromUtf8("148 px travel · 463 px/s peak"));
    // A shorter glide reaches a higher speed for the same travel.
    EXPECT_GT(previewPeakSpeed(0.25, 0.4, 0.5), previewPeakSpeed(0.9, 0.4, 0.5));
}

TEST_F(SmoothScrollingPageTest, TheDefaultRecordShowsAtItsDefaultsWithoutResetButtons) {
    auto& card = make();
    EXPECT_FALSE(card.enabledSwitch()->isChecked());
    EXPECT_EQ(card.enabledSwitch()->accessibleName(), "Smooth wheel scrolling");
    EXPECT_EQ(card.preview()->summaryLabel()->text(), QString::fromUtf8("148 px travel · 463 px/s peak"));
    EXPECT_EQ(card.preview()->accessibleName(), "Scroll preview for three quick wheel steps");
    EXPECT_EQ(card.preview()->accessibleDescription(), "148 pixels traveled, peak speed 463 pixels per second");
    struct Row {
        SettingSliderRow* row;
        QString title, value, caption;
        double place;
    };
    // The duration slider spans 0.25 to 0.9 s, as the drags in the next test show, so the default
    // 0.38 sits at (0.38 − 0.25) / 0.65 = 0.2. Boost and braking sit at their stored values.
    for (const Row& r : std::vector<Row>{
             {card.durationRow(), "Glide duration", "380 ms", "How long each wheel step moves", 0.2},
             {card.boostRow(), "Fast scroll boost", QString::fromUtf8("1.2×"),
              "Distance added by three quick wheel steps", 0.4},
             {card.brakingRow(), "Braking", "Balanced", "Shifts motion toward a gentler glide or a firmer stop", 0.5},
         }) {
        EXPECT_EQ(r.row->titleLabel()->text(), r.title);
        EXPECT_EQ(r.row->valueLabel()->text(), r.value);
        EXPECT_EQ(r.row->slider()->accessibleDescription(), r.value);
        EXPECT_EQ(r.row->captionLabel()->text(), r.caption);
        EXPECT_NEAR(place(r.row->slider()), r.place, 0.001) << r.title.toStdString();
        // At its default value a row's reset button is not opaque.
        EXPECT_FALSE(r.row->resetButton()->isOpaque()) << r.title.toStdString();
        EXPECT_EQ(r.row->resetButton()->accessibleName(), "Reset " + r.title);
    }
}

TEST_F(SmoothScrollingPageTest, EachControlChangesTheRecordThroughTheControllerAndResetRestoresTheDefault) {
    auto& card = make();
    const int revision = mouse().revision();
    card.enabledSwitch()->click();
    EXPECT_TRUE(mouse().enhancements().smoothScrollEnabled);
    EXPECT_TRUE(mouse().tap().isInstalled()) << "the record was applied";
    EXPECT_TRUE(mouse().hasPendingSave());
    // One click is one revision, so the switch changes the record in a single step.
    EXPECT_EQ(mouse().revision(), revision + 1);
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-toggle"});

    struct Case {
        SettingSliderRow* row;
        double position;
        double MouseEnhancements::*field;
        double stored;
        QString value;
        double defaultValue;
    };
    for (const Case& c : std::vector<Case>{
             {card.durationRow(), 1.0, &MouseEnhancements::scrollDuration, 0.9, "900 ms", 0.38},
             {card.durationRow(), 0.0, &MouseEnhancements::scrollDuration, 0.25, "250 ms", 0.38},
             {card.boostRow(), 0.0, &MouseEnhancements::scrollAcceleration, 0.0, QString::fromUtf8("1.0×"), 0.4},
             {card.boostRow(), 1.0, &MouseEnhancements::scrollAcceleration, 1.0, QString::fromUtf8("1.6×"), 0.4},
             {card.brakingRow(), 0.68, &MouseEnhancements::scrollBrake, 0.68, "Firm", 0.5},
             {card.brakingRow(), 0.2, &MouseEnhancements::scrollBrake, 0.2, "Gentle", 0.5},
         }) {
        const auto what = c.row->titleLabel()->text().toStdString() + " at " + std::to_string(c.position);
        // Each case starts a second after the last one and counts sounds from that point, so every
        // drag is checked for adding exactly one control sound.
        time.advance(Seconds{1.0});
        const auto before = played().size();
        const int revisionBefore = mouse().revision();
        drag(c.row->slider(), c.position);
        // Near rather than equal, since the stored duration is computed from the slider place,
        // e.g. place 1.0 gives 0.9 s.
        EXPECT_NEAR(mouse().enhancements().*c.field, c.stored, 1e-9) << what;
        EXPECT_GT(mouse().revision(), revisionBefore) << what;
        EXPECT_EQ(c.row->valueLabel()->text(), c.value) << what;
        EXPECT_TRUE(c.row->resetButton()->isOpaque()) << what;
        EXPECT_EQ(played().size(), before + 1) << what << ": one control sound as the drag starts";
        EXPECT_EQ(played().back(), "kivo-control") << what;

        // Reset writes the field's default through the controller, and the button fades again.
        c.row->resetButton()->click();
        EXPECT_DOUBLE_EQ(mouse().enhancements().*c.field, c.defaultValue) << what;
        EXPECT_FALSE(c.row->resetButton()->isOpaque()) << what;
    }
    // The preview follows the record: no boost gives three plain steps.
    mouse().changeEnhancements([](MouseEnhancements& record) { record.scrollAcceleration = 0; });
    EXPECT_TRUE(card.preview()->summaryLabel()->text().startsWith("120 px travel"));
}

// refuseChanges restores the record on every change signal, so each control must read back the
// restored record: the switch unchecks and the sliders return to their places, whether set
// directly or dragged.
TEST_F(SmoothScrollingPageTest, ARefusedChangeSpringsBack) {
    auto& card = make();
    refuseChanges();
    card.enabledSwitch()->click();
    EXPECT_FALSE(card.enabledSwitch()->isChecked());
    for (auto* row : {card.durationRow(), card.boostRow(), card.brakingRow()}) {
        const int before = row->slider()->value();
        const auto text = row->valueLabel()->text();
        row->slider()->setValue(row->slider()->maximum());
        EXPECT_EQ(row->slider()->value(), before) << row->titleLabel()->text().toStdString();
        EXPECT_EQ(row->valueLabel()->text(), text);
        EXPECT_FALSE(row->resetButton()->isOpaque());
        drag(row->slider(), 0.0);
        EXPECT_EQ(row->slider()->value(), before) << "a drag let go springs back too";
    }
    // The untouched record is the default-constructed one, matching what the first page test
    // expects.
    EXPECT_EQ(mouse().enhancements(), MouseEnhancements{});
}

TEST_F(SmoothScrollingPageTest, RendersInLightDarkAndGlass) {
    // The record is changed before make() so that the card opens showing an enabled switch and
    // Firm braking at 0.8.
    mouse().changeEnhancements([](MouseEnhancements& record) {
        record.smoothScrollEnabled = true;
        record.scrollBrake = 0.8;
    });
    renderLooks(&make(), "mouse-smooth-scrolling");
}

} // namespace
} // namespace kivo

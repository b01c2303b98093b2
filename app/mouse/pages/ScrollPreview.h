#pragma once

#include <QWidget>

class QLabel;

namespace kivo {

// What three quick wheel steps would do with the given smooth-scroll settings.
struct ScrollPreviewSettings {
    double duration = 0;
    double acceleration = 0;
    double brake = 0;
    bool operator==(const ScrollPreviewSettings&) const = default;
};

// "148 px travel · 463 px/s peak", and the same for the accessibility value.
QString scrollPreviewSummary(const ScrollPreviewSettings& settings);
QString scrollPreviewAccessibleValue(const ScrollPreviewSettings& settings);

// The chart of speed and travel over 1.4 s, with its legend and summary line; it plans the glide as the
// engine would and posts nothing.
class ScrollPreview : public QWidget {
  public:
    // Full scale of the chart.
    static constexpr double chartSeconds = 1.4;
    static constexpr double fullSpeed = 1600;
    static constexpr double fullTravel = 240;

    explicit ScrollPreview(QWidget* parent = nullptr);

    void setSettings(const ScrollPreviewSettings& settings);
    const ScrollPreviewSettings& settings() const { return settings_; }

    QWidget* canvas() const { return canvas_; }
    QLabel* summaryLabel() const { return summary_; }

  private:
    void showSettings(const ScrollPreviewSettings& settings);

    ScrollPreviewSettings settings_;
    QWidget* canvas_;
    QLabel* summary_;
};

} // namespace kivo

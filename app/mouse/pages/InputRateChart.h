#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <vector>

namespace kivo {

// The full scale of the chart for its samples: six times the peak, a fifth of that in whole numbers,
// and never below 100, so a large peak reaches about five sixths of the height.
int inputRateChartScale(const std::vector<int>& samples);

// The line's points in a chart of the given size, first sample at the leading edge and the last at the
// trailing one; none for fewer than two samples.
std::vector<QPointF> inputRateChartPoints(const std::vector<int>& samples, QSizeF size);

// The recent input rates as a line over a faint rounded background with three grid lines.
class InputRateChart : public QWidget {
  public:
    explicit InputRateChart(QWidget* parent = nullptr);
    void setSamples(std::vector<int> samples);
    const std::vector<int>& samples() const { return samples_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<int> samples_;
};

} // namespace kivo

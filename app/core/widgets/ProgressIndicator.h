#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace kivo {

// A small spinning indicator for work of unknown length. It turns only while it is shown, so a hidden
// one costs nothing.
class ProgressIndicator : public QWidget {
  public:
    explicit ProgressIndicator(int size = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    int size_;
    int step_ = 0;
    QBasicTimer timer_;
};

} // namespace kivo

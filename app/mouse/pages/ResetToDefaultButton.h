#pragma once

#include <QString>
#include <QToolButton>

#include <functional>

namespace kivo {

// The small reset button beside a mouse setting: invisible and disabled while the value is its default
// (it keeps its place, so the row does not shift), and running its action when pressed.
class ResetToDefaultButton : public QToolButton {
  public:
    ResetToDefaultButton(const QString& title, double defaultValue, std::function<void()> action,
                         QWidget* parent = nullptr);

    // The value now shown. `allowed` false disables the button whatever the value.
    void showValue(double value, bool allowed = true);
    bool atDefault() const { return atDefault_; }
    double defaultValue() const { return defaultValue_; }

  private:
    double defaultValue_;
    bool atDefault_ = true;
};

} // namespace kivo

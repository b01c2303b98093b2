#pragma once

#include <QString>
#include <QToolButton>

#include <functional>

namespace kivo {

// The small reset button beside a mouse setting: invisible and disabled while the value is its default
// (it keeps its place, so the row does not shift), and running its action when pressed.
class ResetToDefaultButton : public QToolButton {
  public:
    // How close to the default a value counts as the default.
    static constexpr double tolerance = 0.0001;

    ResetToDefaultButton(const QString& title, double defaultValue, std::function<void()> action,
                         QWidget* parent = nullptr);

    // The value now shown. `allowed` false disables the button whatever the value, saying `whyNotAllowed`.
    void showValue(double value, bool allowed = true, const QString& whyNotAllowed = {});
    // The title of the setting it resets, for its accessibility label.
    void setTitle(const QString& title);
    bool atDefault() const { return atDefault_; }
    double defaultValue() const { return defaultValue_; }

  private:
    double defaultValue_;
    bool atDefault_ = true;
};

} // namespace kivo

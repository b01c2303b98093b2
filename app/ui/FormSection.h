#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kivo {

// One group of a grouped form: an optional header above a rounded surface that holds the rows (the
// regular material in the standard theme, glass in the glass theme).
class FormSection : public QWidget {
  public:
    explicit FormSection(const QString& header, QWidget* parent = nullptr);
    // Nothing for a section without a header.
    QLabel* header() const { return header_; }
    QVBoxLayout* rows() const { return rows_; }

  private:
    QLabel* header_ = nullptr;
    QVBoxLayout* rows_;
};

} // namespace kivo

#pragma once

#include <QApplication>

namespace kivo {

// kivo's application object. Whatever a person's input (a click, a key, a drag, a wheel turn) leads to
// in kivo's settings is the user's own change: newer than a settings file kivo could not read, so it is
// stored over the file's value once the file reads again, where kivo's own choices never are.
class UserInputApplication : public QApplication {
  public:
    UserInputApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kivo

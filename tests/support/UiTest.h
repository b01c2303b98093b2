#pragma once

#include <QApplication>

#include <cstdlib>

namespace kivo::test {

// The one QApplication of the test program, offscreen, with the application's style.
inline QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "kivo-ui-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* created = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

} // namespace kivo::test

#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/UiTest.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <cerrno>

namespace kivo {
namespace {

using platform::DefaultValue;

// A switch whose toggle writes a setting while the settings file cannot be read: a click or a key on it
// is the user's change, which the file takes once it reads again; the same switch toggled by kivo itself
// is kivo's own choice, which never replaces the file's value.
TEST(UserInputApplication, WhatAClickOrAKeyChangesIsStoredOverTheFileAndWhatKivoChangesIsNot) {
    test::testApplication();
    struct Case {
        const char* name;
        std::function<void(QCheckBox&)> toggle;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"click",
         [](QCheckBox& box) {
             const QPointF at(5, box.height() / 2.0);
             QMouseEvent press(QEvent::MouseButtonPress, at, box.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
             QMouseEvent release(QEvent::MouseButtonRelease, at, box.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                 Qt::NoModifier);
             QApplication::sendEvent(&box, &press);
             QApplication::sendEvent(&box, &release);
         },
         true},
        {"space",
         [](QCheckBox& box) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
             QApplication::sendEvent(&box, &press);
             QApplication::sendEvent(&box, &release);
         },
         true},
        {"kivo", [](QCheckBox& box) { box.toggle(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempMachine machine;
        platform::writeState("defaults/com.kivokit.app",
                             {{"windowManagementEnabled", DefaultValue::boolean(false).toJSON()}});
        platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        platform::UserDefaults defaults("com.kivokit.app");
        ASSERT_FALSE(defaults.boolean("windowManagementEnabled"));

        QCheckBox box("Windows");
        box.resize(120, 24);
        QObject::connect(&box, &QCheckBox::toggled,
                         [&](bool on) { defaults.set("windowManagementEnabled", DefaultValue::boolean(on)); });
        c.toggle(box);
        ASSERT_TRUE(box.isChecked());

        platform::clearFileFaults(machine.root());
        defaults.synchronize();
        EXPECT_EQ(platform::readState("defaults/com.kivokit.app")["windowManagementEnabled"],
                  DefaultValue::boolean(c.stored).toJSON());
    }
}

} // namespace
} // namespace kivo

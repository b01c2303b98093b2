/*
 * Tests the file chooser. `fileTypeFilter` keeps only extensions of a type the system knows and
 * yields an empty filter when none are left. `chooseFiles` runs a modal `QFileDialog`, so the test
 * queues a zero-delay timer that finds the dialog and accepts or rejects it from inside its event
 * loop. A confirmed dialog must give the one chosen file, and a cancelled one an empty list.
 */
#include "core/widgets/FileChooser.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

namespace kivo {
namespace {

TEST(ChooseFiles, FilterKeepsOnlyExtensionsOfAKnownType) {
    EXPECT_NE(fileTypeFilter({"json"}).find("*.json"), std::string::npos);
    auto mixed = fileTypeFilter({"kivo-no-such-type", "json"});
    EXPECT_NE(mixed.find("*.json"), std::string::npos);
    EXPECT_EQ(mixed.find("kivo-no-such-type"), std::string::npos);
    EXPECT_EQ(fileTypeFilter({"kivo-no-such-type"}), "");
    EXPECT_EQ(fileTypeFilter({}), "");
}

QApplication* application() {
    // Reuses a widget application made by an earlier test. An existing application of another kind
    // cannot host widgets, so this gives null and the caller skips.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    if (QCoreApplication::instance()) return nullptr;
    // QApplication keeps referring to argc and argv, so they are static to outlive this call.
    static int argc = 1;
    static char name[] = "kivo-core-tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

TEST(ChooseFiles, ConfirmingGivesTheChosenFileAndCancellingNothing) {
    if (!application()) GTEST_SKIP() << "another test made a non-widget application";
    test::TempFolder folder;
    auto file = folder.write("mouse-profiles.json", "{}");
    for (bool confirm : {true, false}) {
        // `chooseFiles` blocks in the dialog's event loop. The zero-delay timer fires inside that
        // loop, once the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            if (confirm) {
                dialog->setDirectory(QString::fromStdString(folder.path().string()));
                dialog->selectFile(QString::fromStdString(file.string()));
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        auto chosen = chooseFiles({"json"}, false);
        if (confirm) {
            ASSERT_EQ(chosen.size(), 1u);
            // Canonical forms compare equal even when the paths are spelled differently or pass
            // through links.
            EXPECT_EQ(std::filesystem::canonical(chosen[0]), std::filesystem::canonical(file));
        } else {
            EXPECT_TRUE(chosen.empty());
        }
    }
}

} // namespace
} // namespace kivo

// The recording dialog: where it starts, and a save into a folder that does not exist.
#include "runtime/recording_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "tests/support/wait.h"

namespace zaq {
namespace {

using test::waitFor;

// A home of the test's own, with or without a videos folder (XDG's default name, no user-dirs file).
class RecordingDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        savedHome_ = qgetenv("HOME");
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
    }
    void TearDown() override
    {
        qputenv("HOME", savedHome_);
        qputenv("XDG_CONFIG_HOME", savedConfig_);
    }

    QTemporaryDir home_;
    QByteArray savedHome_, savedConfig_;
};

TEST_F(RecordingDialogTest, StartsInTheVideosFolderElseHome)
{
    for (const bool videos : {false, true}) {
        if (videos) {
            ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("Videos")));
        }
        const QString expected = videos ? home_.filePath(QStringLiteral("Videos")) : home_.path();
        for (const auto mode : {QFileDialog::AcceptSave, QFileDialog::AcceptOpen}) {
            const std::unique_ptr<QFileDialog> dialog(makeRecordingDialog(nullptr, mode));
            EXPECT_EQ(dialog->directory().absolutePath(), expected) << videos << " " << mode;
        }
    }
}

// Typing a name in a missing folder and confirming used to close the dialog with nothing saved.
TEST_F(RecordingDialogTest, SaveRefusesAFolderThatDoesNotExist)
{
    const std::unique_ptr<QFileDialog> dialog(makeRecordingDialog(nullptr, QFileDialog::AcceptSave));
    QSignalSpy chosen(dialog.get(), &QFileDialog::fileSelected);
    dialog->show();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);

    const QString missing = home_.filePath(QStringLiteral("some/missing/folder/x"));
    name->setText(missing);
    QString warning;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(waitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        warning = box->text();
        box->accept();
    });
    static_cast<QDialog*>(dialog.get())->accept();
    EXPECT_TRUE(warning.startsWith(home_.filePath(QStringLiteral("some/missing/folder")) + QLatin1Char('\n')))
        << warning.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(name->text(), missing);

    // A name in a folder that exists is taken, the extension added.
    name->setText(home_.filePath(QStringLiteral("x")));
    static_cast<QDialog*>(dialog.get())->accept();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.front().front().toString(), home_.filePath(QStringLiteral("x.zaq")));
}

}  // namespace
}  // namespace zaq

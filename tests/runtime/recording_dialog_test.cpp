// The recording dialog: where it starts, a save into a folder that does not exist, a folder's
// name confirmed, and its columns in Chinese.
#include "runtime/recording_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "runtime/desktop.h"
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

// Enter on a folder's name, typed or picked from the name completion, opens the folder and
// chooses nothing, in the save and the open dialog alike; a file's name is still taken.
TEST_F(RecordingDialogTest, EnterOnAFoldersNameOpensIt)
{
    const QDir home(home_.path());
    ASSERT_TRUE(home.mkpath(QStringLiteral("Videos/talks")));
    ASSERT_TRUE(home.mkpath(QStringLiteral("Documents")));
    for (const auto mode : {QFileDialog::AcceptSave, QFileDialog::AcceptOpen}) {
        SCOPED_TRACE(mode);
        const std::unique_ptr<QFileDialog> dialog(makeRecordingDialog(nullptr, mode));
        QSignalSpy chosen(dialog.get(), &QFileDialog::fileSelected);
        dialog->setDirectory(home_.path());
        dialog->show();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();

        // Typed: a folder beside, then one below it by a relative path.
        for (const char* typed : {"Documents", "../Videos/talks/"}) {
            SCOPED_TRACE(typed);
            name->setText(QString::fromUtf8(typed));
            QTest::keyClick(name, Qt::Key_Return);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(chosen.count(), 0);
            EXPECT_TRUE(name->text().isEmpty());
        }
        EXPECT_EQ(dialog->directory().absolutePath(), home.filePath(QStringLiteral("Videos/talks")));

        // Completed: "Vi" typed in the home folder, "Videos" picked from the list with the keys.
        dialog->setDirectory(home_.path());
        QTest::keyClicks(name, QStringLiteral("Vi"));
        QCompleter* completion = name->completer();
        ASSERT_NE(completion, nullptr);
        ASSERT_TRUE(test::waitFor([&] { return completion->popup()->isVisible(); }));
        QTest::keyClick(completion->popup(), Qt::Key_Down);
        QTest::keyClick(completion->popup(), Qt::Key_Return);
        if (name->completer()->popup()->isVisible() || dialog->directory() == QDir(home_.path())) {
            QTest::keyClick(name, Qt::Key_Return);  // the list took the first Enter for itself
        }
        EXPECT_EQ(dialog->directory().absolutePath(), home.filePath(QStringLiteral("Videos")));
        EXPECT_FALSE(completion->popup()->isVisible()) << "no empty list left over the dialog";
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(chosen.count(), 0);
        EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Videos.zaq"))));

        if (mode == QFileDialog::AcceptSave) {
            name->setText(QStringLiteral("talk"));
            QTest::keyClick(name, Qt::Key_Return);
            ASSERT_EQ(chosen.count(), 1);
            EXPECT_EQ(chosen.front().front().toString(), home.filePath(QStringLiteral("Videos/talk.zaq")));
        }
    }
}

// Under any system locale the detailed view words a file's type and date in Chinese: a recording is
// a ZAQ录像文件 whether or not its type is installed, other files take the MIME database's Chinese
// names, and dates read year/month/day.
TEST_F(RecordingDialogTest, TypesAndDatesAreChinese)
{
    installQtTranslations();
    const QDir home(home_.path());
    ASSERT_TRUE(home.mkdir(QStringLiteral("folder")));
    const QDateTime when(QDate(2026, 12, 15), QTime(9, 30));
    for (const char* file : {"talk.zaq", "shot.png", "notes.xyz", "diary"}) {
        QFile made(home.filePath(QString::fromUtf8(file)));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("0123");
        ASSERT_TRUE(made.flush());
        ASSERT_TRUE(made.setFileTime(when, QFileDevice::FileModificationTime));
    }
    const std::unique_ptr<QFileDialog> dialog(makeRecordingDialog(nullptr, QFileDialog::AcceptOpen));
    dialog->setNameFilter(QStringLiteral("* (*)"));
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setDirectory(home_.path());
    dialog->show();
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    ASSERT_TRUE(test::waitFor([&] { return model->rowCount(root) == 5; }));

    const std::map<QString, QString> types = {
        {QStringLiteral("folder"), QStringLiteral("文件夹")},
        {QStringLiteral("talk.zaq"), QStringLiteral("ZAQ录像文件")},
        {QStringLiteral("shot.png"), QStringLiteral("PNG 图像")},
        {QStringLiteral("notes.xyz"), QStringLiteral("XYZ 文件")},
        {QStringLiteral("diary"), QStringLiteral("文件")},
    };
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QString name = model->index(row, 0, root).data().toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
        EXPECT_EQ(model->index(row, 2, root).data().toString(), types.at(name));
        if (name != QStringLiteral("folder")) {
            EXPECT_EQ(model->index(row, 3, root).data().toString(), QStringLiteral("2026/12/15 09:30"));
        }
    }
}

}  // namespace
}  // namespace zaq

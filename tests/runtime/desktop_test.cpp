/*
 * Checks the desktop helpers against a running window system and Qt's global state: window
 * position states, opening addresses, Qt's own translations and the current folder. Window changes
 * are requested first and then awaited, because the window manager carries them out later. Tests
 * that alter process-wide settings such as the URL handler or the default locale set them back
 * themselves, since the tests share one application.
 */
#include "runtime/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QScreen>
#include <QTranslator>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace zaq {
namespace {

using test::waitFor;

// A hidden window only remembers the number, limited to 0 to 3: -3 is stored as 0 and 9 as 3. It
// must not show, change state or move as a side effect.
TEST(PositionState, IsClampedAndOnlyStoredWhileHidden)
{
    const struct {
        int written;
        int stored;
    } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {9, 3}};
    for (const auto& c : cases) {
        QWidget window;
        window.setGeometry(10, 20, 200, 100);
        setPositionState(&window, c.written);
        EXPECT_EQ(positionState(&window), c.stored) << c.written;
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.windowState(), Qt::WindowNoState);
        EXPECT_EQ(window.geometry(), QRect(10, 20, 200, 100));
    }
    // A window that was never given a state reads as 0, the same as one set to 0.
    QWidget never;
    EXPECT_EQ(positionState(&never), 0);
}

TEST(PositionState, MinimisesMaximisesAndRestoresAVisibleWindow)
{
    QWidget window;
    window.setGeometry(10, 20, 200, 100);
    window.show();
    // Visibility has to be reached first, since a hidden window would merely store the states
    // written below.
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));

    setPositionState(&window, 2);
    EXPECT_TRUE(waitFor([&] { return window.isMinimized(); }));
    setPositionState(&window, 0);
    EXPECT_TRUE(waitFor([&] { return window.windowState() == Qt::WindowNoState; }));
    // Restoring must also make the window active, not just bring it back on screen.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));
    setPositionState(&window, 3);
    EXPECT_TRUE(waitFor([&] { return window.isMaximized(); }));
    setPositionState(&window, 0);
    EXPECT_TRUE(waitFor([&] { return window.windowState() == Qt::WindowNoState; }));
    EXPECT_EQ(positionState(&window), 0);
}

TEST(PositionState, CentresAndCoversTheScreenByOuterSize)
{
    // This is the full screen, not the available area, so panels and docks do not shift the centre
    // or shrink the covered area.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget window;
    window.setFixedSize(301, 151);
    window.move(7, 9);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));

    setPositionState(&window, 2);
    ASSERT_TRUE(waitFor([&] { return window.isMinimized(); }));
    setPositionState(&window, 1);  // restored first, then centred
    EXPECT_TRUE(waitFor([&] { return !window.isMinimized(); }));
    // The frame's outer size counts, so borders and title bar are included. Division drops the
    // remainder: an outer width of 301 on a 1920 pixel screen gives x = (1920 - 301) / 2 = 809.
    const QSize outer = window.frameGeometry().size();
    const QPoint centred(screen.x() + (screen.width() - outer.width()) / 2,
                         screen.y() + (screen.height() - outer.height()) / 2);
    EXPECT_TRUE(waitFor([&] { return window.frameGeometry().topLeft() == centred; }))
        << window.frameGeometry().x() << "," << window.frameGeometry().y();
    // Centring moves the window and must leave its inner size alone.
    EXPECT_EQ(window.size(), QSize(301, 151));

    // Fixed size: not maximised, but made to cover the primary screen exactly.
    setPositionState(&window, 3);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_TRUE(waitFor([&] { return window.frameGeometry() == screen; }))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
}

// QDesktopServices calls the handler by the slot's name through Qt's meta-object system. That is
// why this class needs Q_OBJECT, a slot named exactly as the string given on registration, and the
// moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

TEST(OpenAddress, HandsTheAddressUnchangedToTheSystem)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    const QString address = QStringLiteral("http://contact.example/chat?uin=10001&site=zaq&menu=yes");
    openAddress(address);
    // Unregistered before the assertion, which may leave the test early, so that the handler never
    // outlives the local catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.urls.size(), 1);
    // The query's separators must survive, which is why the address carries several parameters.
    EXPECT_EQ(catcher.urls.front().toString(), address);
}

// Qt's own texts are Chinese (Debian's qt6-translations-l10n) whatever the user's language: no
// English "Cancel" beside Chinese captions.
TEST(QtTranslations, QtsOwnTextsAreChineseWhateverTheLocale)
{
    // A locale that is neither Chinese nor English shows that the language is not picked from the
    // user's settings.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTranslator* chinese = installQtTranslations();
    ASSERT_NE(chinese, nullptr) << "qt6-translations-l10n missing";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("另存为"));
    // The caller owns the translator. With it removed the source text comes back, which proves
    // that the Chinese came from it and not from another one.
    QCoreApplication::removeTranslator(chinese);
    delete chinese;
    QLocale::setDefault(QLocale::system());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST(ProgramFolder, BecomesTheCurrentFolder)
{
    // Starts from another folder, so the test cannot pass merely because it was launched from the
    // program's own.
    ASSERT_TRUE(QDir::setCurrent(QDir::rootPath()));
    makeProgramFolderCurrent();
    EXPECT_EQ(QDir::currentPath(), QCoreApplication::applicationDirPath());
}

}  // namespace
}  // namespace zaq

#include "desktop_test.moc"

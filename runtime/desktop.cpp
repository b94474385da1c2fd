#include "runtime/desktop.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QLocale>
#include <QTranslator>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace zaq {
namespace {

// The stored position state travels with the window itself, as a dynamic property.
constexpr char kPositionStateProperty[] = "zaqPositionState";

QRect primaryScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

void restoreIfNeeded(QWidget* window)
{
    if (window->isMinimized() || window->isMaximized() || window->isFullScreen()) {
        window->showNormal();
    }
}

bool resizable(const QWidget* window)
{
    return window->minimumSize() != window->maximumSize();
}

void centre(QWidget* window)
{
    restoreIfNeeded(window);
    const QRect screen = primaryScreenGeometry();
    // Outer size: frame included, as the window manager draws it.
    const QSize outer = window->frameGeometry().size();
    const QPoint target(screen.x() + (screen.width() - outer.width()) / 2,
                        screen.y() + (screen.height() - outer.height()) / 2);
    if (window->frameGeometry().topLeft() != target) {
        window->move(target);  // move() places the frame's corner and neither raises nor activates
    }
}

void coverScreen(QWidget* window)
{
    restoreIfNeeded(window);
    const QRect screen = primaryScreenGeometry();
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    const QSize inner = screen.size() - frame;
    // A window without a sizing border keeps a fixed size; it gets the new one, still fixed.
    window->setFixedSize(inner);
    window->move(screen.topLeft());
    window->show();
}

}  // namespace

void beep()
{
    QApplication::beep();
}

void setPositionState(QWidget* window, int state)
{
    state = std::clamp(state, 0, 3);
    window->setProperty(kPositionStateProperty, state);
    if (!window->isVisible()) {
        return;
    }
    switch (state) {
    case 0:
        window->showNormal();
        window->raise();
        window->activateWindow();
        break;
    case 1:
        centre(window);
        break;
    case 2:
        window->showMinimized();
        break;
    case 3:
        if (resizable(window)) {
            window->showMaximized();
        } else {
            coverScreen(window);
        }
        break;
    }
}

int positionState(const QWidget* window)
{
    return window->property(kPositionStateProperty).toInt();
}

QSize primaryScreenSize()
{
    return primaryScreenGeometry().size();
}

void makeProgramFolderCurrent()
{
    QDir::setCurrent(QCoreApplication::applicationDirPath());
}

QIcon programIcon(const QString& name)
{
    return QIcon::fromTheme(name, builtInProgramIcon());
}

QTranslator* installQtTranslations()
{
    // What Qt words by the locale (file types, dates) follows the programs' language too.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace zaq

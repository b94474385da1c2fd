#include "player/control_window.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

#include "runtime/desktop.h"

namespace zaq {

namespace {

// The buttons need this much client area (they end at 200 × 32) plus a margin.
constexpr QSize smallestClientSize{208, 34};

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int x, bool enabled)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(x, 8, 48, 24);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

QPoint controlWindowPosition(QSize screen, QSize outer)
{
    return {screen.width() - outer.width() - 20, screen.height() - outer.height() - 50};
}

ControlWindow::ControlWindow(PlayerState& state, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , 按钮1(makeButton(this, "按钮1", QStringLiteral("重播"), 8, false))
    , 按钮2(makeButton(this, "按钮2", QStringLiteral("打开"), 56, true))
    , 按钮3(makeButton(this, "按钮3", QStringLiteral("暂停"), 104, false))
    , 按钮4(makeButton(this, "按钮4", QStringLiteral("停止"), 152, false))
    , state_(state)
{
    setObjectName(QStringLiteral("ControlWindow"));
    setWindowTitle(QStringLiteral("控制"));
    // Until a window manager frames the window its outer size is its client size.
    fitOuterSize({});
}

void ControlWindow::controlWindowCreated()
{
    state_.framePeriodMs = playbackPeriods[0];
    // QWidget::move places a window by its outer top-left corner.
    move(controlWindowPosition(primaryScreenSize(), frameGeometry().size()));
}

bool ControlWindow::controlWindowCloseRequest()
{
    hide();
    return false;
}

void ControlWindow::closeEvent(QCloseEvent* event)
{
    event->setAccepted(controlWindowCloseRequest());
}

// The frame a window manager draws is known only after it has framed the window. Once it is (or
// when it changes), the client area is sized so that the outer size stays that of the form; the
// outer top-left corner stays where the placement put it. While the window is hidden and shown
// again the margins read as none for a moment; that is not a frame change.
bool ControlWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::WindowActivate:
        if (const QWindow* window = windowHandle()) {
            const QMargins frame = window->frameMargins();
            if (!frame.isNull() && frame != fittedFrame_) {
                fitOuterSize(frame);
            }
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ControlWindow::fitOuterSize(QMargins frame)
{
    fittedFrame_ = frame;
    const int width = controlWindowOuterSize.width() - frame.left() - frame.right();
    const int height = controlWindowOuterSize.height() - frame.top() - frame.bottom();
    setFixedSize(std::max(width, smallestClientSize.width()), std::max(height, smallestClientSize.height()));
}

}  // namespace zaq

#pragma once
// The player's floating control window: Replay, Open, Pause/Continue and Stop. It is owned by the
// player window (a tool window in front of it, destroyed with it), is loaded once and lives for
// the whole run; closing it only hides it. User-interface thread only.
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "player/player_state.h"

class QPushButton;

namespace zaq {

// The outer size of the window, frame included, as the form gives it.
inline constexpr QSize controlWindowOuterSize{214, 60};

// Where the window's outer top-left corner goes on a screen of `screen` pixels when its outer size
// is `outer`: 20 pixels from the right edge and 50 from the bottom. Negative on tiny screens, and
// left so.
QPoint controlWindowPosition(QSize screen, QSize outer);

class ControlWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window and its buttons as the form has them; `state` outlives the window.
    ControlWindow(PlayerState& state, QWidget* owner);

    // The created event: sets the playback period and moves the window to the bottom right of the
    // primary screen by its outer size. Runs once, before the window is first shown.
    void controlWindowCreated();
    // The close request: hides the window and refuses the close, so position and buttons stay.
    bool controlWindowCloseRequest();

    // The buttons; the player window wires their clicks and drives their captions and states.
    QPushButton* const 按钮1;  // "重播"
    QPushButton* const 按钮2;  // "打开"
    QPushButton* const 按钮3;  // "暂停" / "继续"
    QPushButton* const 按钮4;  // "停止"

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitOuterSize(QMargins frame);

    PlayerState& state_;
    QMargins fittedFrame_;
};

}  // namespace zaq

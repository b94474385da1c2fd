#include "player/player_window.h"

#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStringList>
#include <QWindow>
#include <algorithm>
#include <iterator>

#include "canvas/picture_canvas.h"
#include "player/control_window.h"
#include "player/recording_loader.h"
#include "runtime/period_timer.h"
#include "runtime/recording_dialog.h"

namespace zaq {

namespace {

const QString pausedCaption = QStringLiteral("继续");
const QString playingCaption = QStringLiteral("暂停");

const QString initialText = QStringLiteral("ZAQ录像文件播放器");
const QString playingText = QStringLiteral("播放中...");
const QString pausedText = QStringLiteral("已暂停");
const QString finishedText = QStringLiteral("播放完毕");
const QString stoppedText = QStringLiteral("已停止");

}  // namespace

QString statusLabelFontFamily()
{
    for (const char* family : {"楷体_GB2312", "AR PL UKai CN", "AR PL UKai TW", "AR PL UKai HK"}) {
        const QString name = QString::fromUtf8(family);
        if (QFontDatabase::hasFamily(name)) {
            return name;
        }
    }
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return chinese.isEmpty() ? QString() : chinese.first();
}

PlayerWindow::PlayerWindow(std::vector<std::string> arguments, QWidget* parent)
    : QWidget(parent)
    , arguments_(std::move(arguments))
    , 画板1(new PictureCanvas(this))
    , 透明标签1(new QLabel(this))
    , 时钟1(new PeriodTimer(this))
    , loader_(new RecordingLoader(this))
    , decoder_(new FrameDecoder(this))
{
    setObjectName(QStringLiteral("PlayerWindow"));
    // The keys are the window's own, whatever has been clicked in it.
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("ZAQ录像文件播放器1.0 双击灰色部分或画面打开控制窗口"));
    // The normal (restored) rectangle; the window opens maximised.
    move(50, 50);
    resize(380, 250);

    画板1->setObjectName(QStringLiteral("画板1"));
    画板1->setGeometry(16, 8, 336, 168);
    画板1->setBorder(true);
    画板1->setBackgroundColour(QColor(128, 128, 128));
    画板1->setPictureMode(Tiled);
    connect(画板1, &PictureCanvas::doubleClicked, this, &PlayerWindow::showControlWindow);

    // No background of its own: the canvas beneath shows through, and Qt repaints the canvas under
    // the label's area before the label draws a new text, so no trace of the old one stays.
    透明标签1->setObjectName(QStringLiteral("透明标签1"));
    透明标签1->setGeometry(38, 0, labelWidth, labelHeight);
    透明标签1->setText(initialText);
    透明标签1->setAutoFillBackground(false);
    透明标签1->setAttribute(Qt::WA_TranslucentBackground);
    // A double-click on the label is a double-click on the canvas beneath.
    透明标签1->setAttribute(Qt::WA_TransparentForMouseEvents);
    透明标签1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font(statusLabelFontFamily());
    font.setPixelSize(32);
    font.setBold(true);
    透明标签1->setFont(font);
    QPalette palette = 透明标签1->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 128, 0));
    透明标签1->setPalette(palette);
    透明标签1->raise();

    时钟1->setObjectName(QStringLiteral("时钟1"));
    connect(时钟1, &PeriodTimer::tick, this, &PlayerWindow::playbackTick);
    connect(loader_, &RecordingLoader::arrived, this, &PlayerWindow::takeArrivedFrames);
    connect(decoder_, &FrameDecoder::decoded, this, &PlayerWindow::frameDecoded);

    playerWindowCreated();
    layoutPlayerWindow();
}

PlayerWindow::~PlayerWindow() = default;

void PlayerWindow::playerWindowCreated()
{
    const std::vector<std::string> arguments = std::move(arguments_);
    arguments_.clear();

    画板1->setPictureMode(10);

    controlWindow_ = new ControlWindow(state_, this);
    connect(controlWindow_->按钮1, &QPushButton::clicked, this, &PlayerWindow::replayPlayback);
    connect(controlWindow_->按钮2, &QPushButton::clicked, this, &PlayerWindow::openRecordingFromDialog);
    connect(controlWindow_->按钮3, &QPushButton::clicked, this, &PlayerWindow::togglePause);
    connect(controlWindow_->按钮4, &QPushButton::clicked, this, &PlayerWindow::stopPlayback);
    controlWindow_->controlWindowCreated();

    openRecordingFromCommandLine(arguments);
}

void PlayerWindow::layoutPlayerWindow()
{
    // A minimised window has no client area.
    const QSize client = isMinimized() ? QSize(0, 0) : size();
    画板1->setGeometry(0, 0, client.width(), client.height());
    透明标签1->move(client.width() - 透明标签1->width(), 0);
}

// The control window goes on the screen right after the player window, not before it: an X11
// window manager keeps a tool window in front of its owner only when it has taken the owner in
// first. Posted, so that the owner's own mapping goes out before.
void PlayerWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!controlWindowShown_) {
        controlWindowShown_ = true;
        // Shown is not yet seen: the window system tells when the window is on the screen.
        windowHandle()->installEventFilter(this);
        QMetaObject::invokeMethod(controlWindow_, &QWidget::show, Qt::QueuedConnection);
    }
}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && startWhenExposed_ && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        writePeriod(state_.framePeriodMs);
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerWindow::writePeriod(int period)
{
    startWhenExposed_ = false;
    时钟1->setPeriod(period);
}

void PlayerWindow::startWhenSeen()
{
    if (windowHandle() && windowHandle()->isExposed()) {
        writePeriod(state_.framePeriodMs);
    } else {
        startWhenExposed_ = true;
    }
}

void PlayerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPlayerWindow();
}

void PlayerWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        layoutPlayerWindow();
    }
}

void PlayerWindow::loadRecording(const std::string& path)
{
    // The list is replaced at once; its frames follow as the worker reads them, and the reading
    // of the file opened before, if any, is abandoned.
    state_.frameList = FrameList();
    nextFrame_.reset();
    frameShownOfThisRecording_ = false;
    decoder_->cancel();
    loader_->start(path);
    controlWindow_->按钮1->setEnabled(true);
    controlWindow_->按钮3->setEnabled(true);
    controlWindow_->按钮4->setEnabled(true);
}

void PlayerWindow::takeArrivedFrames()
{
    RecordingLoader::Arrivals arrivals = loader_->take();
    state_.frameList.appendList(arrivals.frames);
    // Not a recording, damaged or cut off: as a file that gives no frames when that is known
    // before its first frame is shown. Found later in a long recording, the whole frames before
    // the damage stay and play to their end.
    if (arrivals.failed && !frameShownOfThisRecording_) {
        state_.frameList.clear();
        nextFrame_.reset();
        decoder_->cancel();
    }
    prefetchNextFrame();
}

bool PlayerWindow::reading() const
{
    return loader_->reading();
}

bool PlayerWindow::nextFrameReady() const
{
    const long long next = state_.frameIndex + 1;
    return !loader_->reading() && (next > static_cast<long long>(state_.frameList.count()) ||
                                   (nextFrame_ && nextFrame_->index == next) || onCanvasAlready(next));
}

bool PlayerWindow::frameShown() const
{
    return !decoder_->pending() || *decoder_->pending() != state_.frameIndex;
}

long long PlayerWindow::framesDecoded() const
{
    return decoder_->deliveredCount();
}

bool PlayerWindow::onCanvasAlready(long long position) const
{
    const auto at = static_cast<std::size_t>(position);
    return state_.frameList.itemLength(at) == onCanvas_.size() && state_.frameList.item(at) == onCanvas_;
}

void PlayerWindow::prefetchNextFrame()
{
    const long long next = state_.frameIndex + 1;
    if (nextFrame_ && nextFrame_->index != next) {
        nextFrame_.reset();
    }
    const std::optional<long long> pending = decoder_->pending();
    // The current frame, still being decoded after its tick, goes on until the next one is due.
    if (nextFrame_ || pending == next || pending == state_.frameIndex ||
        next > static_cast<long long>(state_.frameList.count()) || onCanvasAlready(next)) {
        return;
    }
    requestDecode(next);
}

void PlayerWindow::requestDecode(long long position)
{
    decoder_->request(position, state_.frameList.item(static_cast<std::size_t>(position)), 画板1->drawingArea().size(),
                      画板1->devicePixelRatioF());
}

void PlayerWindow::frameDecoded(const DecodedFrame& frame)
{
    if (frame.index == state_.frameIndex) {
        // Late for its tick, yet before the next one: shown now.
        paint(frame);
        prefetchNextFrame();
    } else if (frame.index == state_.frameIndex + 1) {
        nextFrame_ = frame;
    }
}

void PlayerWindow::openRecordingFromDialog()
{
    if (!通用对话框1) {
        通用对话框1 = makeRecordingDialog(this, QFileDialog::AcceptOpen);
    }
    if (!dialogFileName_.isEmpty()) {
        通用对话框1->selectFile(dialogFileName_);
    }
    // Playback ticks go on in the dialog's own event loop, on the list still in place.
    if (通用对话框1->exec() != QDialog::Accepted || 通用对话框1->selectedFiles().isEmpty()) {
        return;
    }
    dialogFileName_ = 通用对话框1->selectedFiles().first();

    loadRecording(dialogFileName_.toStdString());
    state_.frameIndex = 0;
    透明标签1->setText(playingText);
    writePeriod(state_.framePeriodMs);
    prefetchNextFrame();
}

void PlayerWindow::openRecordingFromCommandLine(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return;
    }
    loadRecording(arguments.front());
    透明标签1->hide();
    state_.frameIndex = 0;
    // Read at creation, before the window is shown (which may take long, as under Wine).
    startWhenSeen();
    prefetchNextFrame();
}

void PlayerWindow::playbackTick()
{
    const auto count = static_cast<long long>(state_.frameList.count());
    if (state_.frameIndex < count) {
        showFrame(state_.frameIndex + 1);
    } else if (!loader_->reading()) {
        writePeriod(0);
        透明标签1->setText(finishedText);
    }
    // Otherwise the reading is behind: this tick waits for it, neither ending nor skipping.
}

void PlayerWindow::showFrame(long long position)
{
    state_.frameIndex = static_cast<int>(position);
    frameShownOfThisRecording_ = true;
    // Only what is decoded already is painted: a frame not ready keeps the previous picture
    // (and shows when it is, unless the next one is due first).
    if (nextFrame_ && nextFrame_->index == position) {
        DecodedFrame frame = std::move(*nextFrame_);
        nextFrame_.reset();
        paint(std::move(frame));
    } else if (!onCanvasAlready(position) && decoder_->pending() != position) {
        requestDecode(position);
    }
    prefetchNextFrame();
}

void PlayerWindow::paint(DecodedFrame frame)
{
    onCanvas_ = std::move(frame.packed);
    画板1->setDecodedPicture(std::move(frame.picture), std::move(frame.decoded), std::move(frame.scaled));
}

void PlayerWindow::pause()
{
    controlWindow_->按钮3->setText(pausedCaption);
    透明标签1->setText(pausedText);
    writePeriod(0);
}

void PlayerWindow::togglePause()
{
    // The caption is the pause state.
    QPushButton* button = controlWindow_->按钮3;
    if (button->text() == playingCaption) {
        pause();
    } else {
        button->setText(playingCaption);
        透明标签1->setText(playingText);
        writePeriod(state_.framePeriodMs);
        prefetchNextFrame();
    }
}

void PlayerWindow::replayPlayback()
{
    state_.frameIndex = 0;
    透明标签1->setText(playingText);
    writePeriod(state_.framePeriodMs);
    prefetchNextFrame();
}

void PlayerWindow::stopPlayback()
{
    writePeriod(0);
    state_.frameIndex = 0;
    透明标签1->setText(stoppedText);
    画板1->setPicture({});
    onCanvas_.clear();
    prefetchNextFrame();
}

void PlayerWindow::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers held = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // Before any opening the keys do nothing, as the playback buttons are disabled then.
    if (held != Qt::NoModifier || !controlWindow_->按钮1->isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool playing = 时钟1->period() > 0;
    switch (event->key()) {
    case Qt::Key_Space:
        // Held down, it would pause and continue over and over.
        if (!event->isAutoRepeat()) {
            togglePause();
        }
        break;
    case Qt::Key_Left:
        moveBy(playing ? -shortJumpFrames : -1);
        break;
    case Qt::Key_Right:
        moveBy(playing ? shortJumpFrames : 1);
        break;
    case Qt::Key_PageUp:
        moveBy(-longJumpFrames);
        break;
    case Qt::Key_PageDown:
        moveBy(longJumpFrames);
        break;
    case Qt::Key_Home:
        replayPlayback();
        break;
    case Qt::Key_End:
        moveTo(static_cast<long long>(state_.frameList.count()));
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // + without Shift on most keyboards
        changeSpeed(1);
        break;
    case Qt::Key_Minus:
        changeSpeed(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PlayerWindow::moveBy(long long frames)
{
    // Nothing shown: nothing to go back from.
    if (frames < 0 && state_.frameIndex == 0) {
        return;
    }
    moveTo(state_.frameIndex + frames);
}

void PlayerWindow::moveTo(long long position)
{
    const auto count = static_cast<long long>(state_.frameList.count());
    if (count == 0) {
        return;
    }
    position = std::clamp(position, 1LL, count);
    if (position == state_.frameIndex) {
        return;
    }
    if (时钟1->period() > 0) {
        // Counted anew, so that the frame reached is seen for a whole period.
        writePeriod(0);
        writePeriod(state_.framePeriodMs);
    } else {
        pause();
    }
    showFrame(position);
}

void PlayerWindow::changeSpeed(int steps)
{
    const int* const first = std::begin(playbackPeriods);
    const int* const last = std::end(playbackPeriods) - 1;
    const int* at = std::find(first, last + 1, state_.framePeriodMs);
    if (at > last) {
        return;
    }
    at = steps > 0 ? std::min(at + steps, last) : std::max(at + steps, first);
    if (*at == state_.framePeriodMs) {
        return;
    }
    state_.framePeriodMs = *at;
    // Playing: on at the new speed from now. Paused: it applies when playback continues.
    if (时钟1->period() > 0) {
        writePeriod(state_.framePeriodMs);
    }
}

void PlayerWindow::showControlWindow()
{
    // Hidden by its close box, or minimised (window managers such as openbox give it a minimise
    // button): back, shown normal, in front and active. Qt does not always learn that the window
    // manager iconified the window (it stays "visible", only no longer exposed), and does not map
    // it again for a state set back, so a minimised one is withdrawn and shown anew, as after its
    // close box.
    const QWindow* handle = controlWindow_->windowHandle();
    if (controlWindow_->isMinimized() || (controlWindow_->isVisible() && handle && !handle->isExposed())) {
        controlWindow_->hide();
        controlWindow_->setWindowState(controlWindow_->windowState() & ~Qt::WindowMinimized);
    }
    controlWindow_->show();
    controlWindow_->raise();
    controlWindow_->activateWindow();
}

}  // namespace zaq

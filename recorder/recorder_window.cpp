// The recorder window: its controls as the form places them, the wiring of their events, the
// created handler and the contact button.
#include "recorder/recorder_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>

#include "canvas/picture_canvas.h"
#include "recorder/capture_pipeline.h"
#include "recorder/indicator_label.h"
#include "runtime/desktop.h"
#include "runtime/hotkeys.h"
#include "runtime/period_timer.h"
#include "runtime/recording_dialog.h"
#include "runtime/screen_grab.h"

// The button pictures live in this static library; their registration must be asked for.
static void initRecorderResources()
{
    Q_INIT_RESOURCE(recorder);
}

namespace zaq {
namespace {

// The outer size the window was designed for: the 529 × 212 client area in a classic fixed
// dialog frame. It places the window before the window manager has framed it.
constexpr QSize kExpectedOuterSize(535, 237);
constexpr QSize kClientSize(529, 212);
constexpr int kPositionCentred = 1;

// Written as the form writes it; the canvas keeps any value above 2 as FitCentred.
constexpr int kPreviewPictureMode = 10;
constexpr int kDefaultCaptureQuality = 75;

// A button that shows one picture, the same in every state (no hover, pressed or disabled look).
class PictureButton : public QPushButton {
public:
    // `name` is what the picture says, for assistive technology.
    PictureButton(const QString& picture, const QString& name, QWidget* parent)
        : QPushButton(parent), picture_(picture)
    {
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(name);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
};

template <typename Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(left, top, width, height);
    return control;
}

}  // namespace

RecorderWindow::RecorderWindow(RecorderGlobals& globals, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      globals_(globals),
      pipeline_(makeCapturePipeline())
{
    initRecorderResources();
    setObjectName(QStringLiteral("RecorderWindow"));
    setCaption(QStringLiteral("ZAQ屏幕录像助手1.0"));
    // A few times a second while saves run, the caption shows how far they are.
    saveProgressTimer_.setInterval(250);
    connect(&saveProgressTimer_, &QTimer::timeout, this, &RecorderWindow::showSaveProgress);
    setFixedSize(kClientSize);
    // The form's 9-point dialog font, with CJK glyphs, so that the captions fit their controls.
    QFont dialogFont(QStringList{QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UKai CN"),
                                 QStringLiteral("Sans Serif")});
    dialogFont.setPixelSize(12);
    setFont(dialogFont);
    const QColor buttonFace = palette().color(QPalette::Button);
    QPalette face = palette();
    face.setColor(QPalette::Window, buttonFace);
    setPalette(face);

    画板1 = place(new PictureCanvas(this), "画板1", 0, 0, 336, 168);
    画板1->setBorder(false);
    画板1->setBackgroundColour(buttonFace);
    画板1->setFocusPolicy(Qt::NoFocus);

    分组框1 = place(new QGroupBox(QStringLiteral("参数设置"), this), "分组框1", 338, 0, 187, 168);
    选择框1 = place(new QCheckBox(QStringLiteral("灰度（无色彩）"), 分组框1), "选择框1", 41, 24, 104, 24);
    单选框1 = place(new QRadioButton(QStringLiteral("图像品质（高）"), 分组框1), "单选框1", 41, 58, 104, 16);
    单选框2 = place(new QRadioButton(QStringLiteral("图像品质（中）"), 分组框1), "单选框2", 41, 82, 104, 16);
    单选框3 = place(new QRadioButton(QStringLiteral("图像品质（低）"), 分组框1), "单选框3", 41, 106, 104, 16);
    auto* qualityGroup = new QButtonGroup(this);
    qualityGroup->setExclusive(true);
    for (QRadioButton* radio : {单选框1, 单选框2, 单选框3}) {
        qualityGroup->addButton(radio);
    }
    单选框2->setChecked(true);
    图形按钮1 = place(new PictureButton(QStringLiteral(":/recorder/pictures/apply_button.gif"),
                                        QStringLiteral("确定"), 分组框1),
                      "图形按钮1", 53, 135, 80, 25);

    按钮1 = place(new QPushButton(QStringLiteral("开始（F2）"), this), "按钮1", 8, 176, 80, 32);
    按钮2 = place(new QPushButton(QStringLiteral("停止（F3）"), this), "按钮2", 108, 176, 80, 32);
    按钮4 = place(new QPushButton(QStringLiteral("暂停/继续（F4）"), this), "按钮4", 208, 176, 112, 32);
    // Made after the canvas, and raised, so that it is drawn over the preview picture.
    标签1 = place(new IndicatorLabel(this), "标签1", 287, 137, 24, 24);
    标签1->raise();
    按钮3 = place(new QPushButton(QStringLiteral("保存当前录像文件"), this), "按钮3", 337, 176, 105, 32);
    图形按钮2 = place(new PictureButton(QStringLiteral(":/recorder/pictures/contact_button.gif"),
                                        QStringLiteral("点击交谈"), this),
                      "图形按钮2", 447, 181, 77, 22);

    时钟1 = new PeriodTimer(this);
    时钟1->setObjectName(QStringLiteral("时钟1"));

    通用对话框1 = makeRecordingDialog(this, QFileDialog::AcceptSave);

    connect(按钮1, &QPushButton::clicked, this, &RecorderWindow::startRecording);
    connect(按钮2, &QPushButton::clicked, this, &RecorderWindow::stopRecording);
    connect(按钮4, &QPushButton::clicked, this, &RecorderWindow::pauseOrContinueRecording);
    connect(标签1, &FeedbackLabel::feedback, this, &RecorderWindow::hotkeyFeedback);
    connect(时钟1, &PeriodTimer::tick, this, &RecorderWindow::captureTick);
    connect(图形按钮1, &QPushButton::clicked, this, &RecorderWindow::applySettings);
    connect(按钮3, &QPushButton::clicked, this, &RecorderWindow::startSave);
    // Connected before the save's own handler of the same signal (slots run in the order they
    // were connected): once recording is stopped or paused, the snapshot holds every frame.
    connect(通用对话框1, &QFileDialog::fileSelected, this, [this] {
        if (时钟1->period() == 0) landFramesInFlight();
    });
    connect(图形按钮2, &QPushButton::clicked, this, &RecorderWindow::openContactPage);

    // Created centred on the primary screen (position state 1), by the outer size. Before the
    // window manager has framed the window its frame is unknown: the designed one places it
    // until then, and the first exposure centres it again by the real one. Not visible yet, the
    // state is only stored.
    setPositionState(this, kPositionCentred);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kExpectedOuterSize.width()) / 2,
             area.y() + (area.height() - kExpectedOuterSize.height()) / 2);
    }
}

// The pipeline goes first: its workers end before the controls and the window they report to.
RecorderWindow::~RecorderWindow() = default;

RecorderWindow* RecorderWindow::load(RecorderGlobals& globals)
{
    auto* window = new RecorderWindow(globals);
    window->recorderWindowCreated();
    // The native window is made before it shows, so that its first exposure, which centres the
    // window by its real frame, cannot come before the watch.
    window->create();
    window->windowHandle()->installEventFilter(window);
    window->show();
    return window;
}

bool RecorderWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (centringPending_ && event->type() == QEvent::Expose && watched == windowHandle()
        && windowHandle()->isExposed()) {
        centringPending_ = false;
        windowHandle()->removeEventFilter(this);
        // After the exposure has been handled: a move made inside it can be lost to the
        // geometry that the platform is still taking in.
        QMetaObject::invokeMethod(this, [this] { setPositionState(this, kPositionCentred); },
                                  Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void RecorderWindow::closeEvent(QCloseEvent* event)
{
    // Frames still in flight go with the process; the temporary file keeps the last one landed.
    landFrames();
    writeLastPicture();
    QWidget::closeEvent(event);
    // Capture and the hot keys stop at once; running saves finish after the loop (see main).
    时钟1->setPeriod(0);
    setHotkeyBackend(nullptr);
    // A save's box has no owner: left to Qt, it would keep the program running.
    QCoreApplication::quit();
}

void RecorderWindow::recorderWindowCreated()
{
    画板1->setPictureMode(kPreviewPictureMode);
    {
        // Where the desktop's first picture has not come yet, the preview stays empty until it does.
        const Bytes grab = bmp24Of(grabScreen());
        画板1->setPicture(grab);
        previewAwaitsScreen_ = grab.empty();
    }
    if (ScreenGrabBackend* backend = screenGrabBackend()) {
        backend->watchSource([self = QPointer<RecorderWindow>(this)] {
            if (self) self->screenSourceChanged();
        });
    }
    globals_.tempImagePath = makeTempFilePath();
    globals_.captureQuality = kDefaultCaptureQuality;
    registerRecorderHotkeys();
}

void RecorderWindow::openContactPage()
{
    openAddress(QStringLiteral(ZAQ_CONTACT_ADDRESS));
}

}  // namespace zaq

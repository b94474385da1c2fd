#pragma once
// A loaded recorder window on fake grab and hot key backends, with ways to reach its controls and
// to look inside the JPEG frames it keeps.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_file.h"
#include "recorder/indicator_label.h"
#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/hotkeys.h"
#include "runtime/period_timer.h"
#include "runtime/screen_grab.h"
#include "tests/support/pictures.h"

namespace zaq::test {

// A picture of one colour, as the grab backend would deliver it.
inline ScreenImage plainImage(int width, int height, std::uint32_t rgb)
{
    return makeScreenImage(width, height, std::vector<std::uint32_t>(std::size_t(width) * height, rgb));
}

// A picture with edges, gradients and noise, so that every setting changes its JPEG.
inline ScreenImage texturedImage(int width, int height, std::uint32_t seed)
{
    const Pixels rgb = texturedPixels(std::uint32_t(width), std::uint32_t(height), seed);
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < rgb.samples.size(); i += 3) {
        words.push_back(std::uint32_t(rgb.samples[i]) << 16 | std::uint32_t(rgb.samples[i + 1]) << 8 | rgb.samples[i + 2]);
    }
    return makeScreenImage(width, height, words);
}

inline QString recordingCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（录制中...）"); }
inline QString stoppedCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（已停止）"); }
inline QString pausedCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（已暂停）"); }
inline QString idleCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0"); }

inline std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline std::vector<Bytes> framesOf(const FrameList& list)
{
    std::vector<Bytes> frames;
    for (std::size_t i = 1; i <= list.count(); ++i) {
        frames.push_back(list.item(i));
    }
    return frames;
}

// The frames of the recording file at `path`.
inline std::vector<Bytes> framesInFile(const QString& path)
{
    return framesOf(decodeRecording(readFileBytes(local(path))));
}

// The visible message boxes of the program.
inline std::vector<QMessageBox*> openMessageBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
    }
    return boxes;
}

class RecorderFixture : public ::testing::Test {
protected:
    // Loads a fresh window; the ticks' grabs return `pictures` in turn, the hot key backend refuses
    // `refusedKeys`.
    void load(std::vector<ScreenImage> pictures, std::vector<int> refusedKeys = {})
    {
        window_.reset();
        globals_ = RecorderGlobals{};
        hotkeyRegistry() = {};
        // The created handler takes one grab for the preview before any tick.
        if (!pictures.empty()) pictures.insert(pictures.begin(), pictures.front());
        auto hotkeys = std::make_unique<FakeHotkeyBackend>();
        for (int key : refusedKeys) hotkeys->refuseKey(key);
        hotkeys_ = hotkeys.get();
        setHotkeyBackend(std::move(hotkeys));
        auto grab = std::make_unique<FakeScreenGrab>(std::move(pictures));
        grab_ = grab.get();
        setScreenGrabBackend(std::move(grab));
        // The created handler makes its temporary file in $TMPDIR: keep it in the test's folder.
        qputenv("TMPDIR", tempDir_.path().toLocal8Bit());
        window_.reset(RecorderWindow::load(globals_));
        ASSERT_TRUE(window_);
        ASSERT_TRUE(globals_.tempImagePath.startsWith(tempDir_.path()));
    }

    void TearDown() override
    {
        for (QMessageBox* box : openMessageBoxes()) box->close();
        window_.reset();
        QApplication::processEvents();
        setHotkeyBackend(nullptr);
        setScreenGrabBackend(nullptr);
    }

    // Waits until every save worker has finished and whatever it posted has been handled.
    void waitForSaves()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return runningSaves() == 0; }, 30000));
        QApplication::processEvents();
    }

    // `count` capture ticks, then waits until their frames have landed.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) window_->captureTick();
        window_->landFramesInFlight();
    }

    template <typename T>
    T* control(const char* name)
    {
        T* found = window_->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QAbstractButton* button(const char* name) { return control<QAbstractButton>(name); }
    PeriodTimer* timer() { return control<PeriodTimer>("时钟1"); }
    IndicatorLabel* indicator() { return control<IndicatorLabel>("标签1"); }
    QFileDialog* saveDialog() { return control<QFileDialog>("通用对话框1"); }

    // The JPEG inside frame `position` of the recorder's list.
    JpegFacts frameFacts(std::size_t position)
    {
        const Bytes jpeg = unpackBlock(globals_.frames.item(position));
        const std::optional<JpegFacts> facts = jpegFacts(jpeg);
        EXPECT_TRUE(facts) << "frame " << position << " is no JPEG";
        return facts.value_or(JpegFacts{});
    }

    QTemporaryDir tempDir_;
    RecorderGlobals globals_;
    std::unique_ptr<RecorderWindow> window_;
    FakeHotkeyBackend* hotkeys_ = nullptr;
    FakeScreenGrab* grab_ = nullptr;
};

}  // namespace zaq::test

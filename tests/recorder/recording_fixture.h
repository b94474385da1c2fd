#pragma once
// A loaded recorder window on fake grab and hot key backends, with ways to reach its controls and
// to look inside the JPEG frames it keeps.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "format/bytes.h"
#include "format/packed_block.h"
#include "recorder/indicator_label.h"
#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/hotkeys.h"
#include "runtime/period_timer.h"
#include "runtime/screen_grab.h"

namespace zaq::test {

// What the frame's JPEG says about itself.
struct JpegFacts {
    int width = 0;
    int height = 0;
    int components = 0;
    int firstLuminanceQuant = 0;  // first entry of quantisation table 0
};

// Reads the markers up to the first frame header; nullopt when `jpeg` is not a JPEG with one.
inline std::optional<JpegFacts> jpegFacts(ByteView jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    JpegFacts facts;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        const int marker = jpeg[at + 1];
        const std::size_t length = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        const std::uint8_t* body = jpeg.data() + at + 4;
        if (marker == 0xDB) {
            // Tables in this segment: precision/id byte, then 64 entries of 1 or 2 bytes.
            std::size_t t = 0;
            while (t + 65 <= length - 2) {
                const int precision = body[t] >> 4;
                const int id = body[t] & 0xF;
                if (id == 0) facts.firstLuminanceQuant = precision ? (body[t + 1] << 8) | body[t + 2] : body[t + 1];
                t += 1 + 64 * (precision ? 2 : 1);
            }
        } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (length < 8) return std::nullopt;
            facts.height = (body[1] << 8) | body[2];
            facts.width = (body[3] << 8) | body[4];
            facts.components = body[5];
            return facts;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// A picture of one colour, as the grab backend would deliver it.
inline Bytes plainBmp(int width, int height, std::uint32_t rgb)
{
    return makeBmp24(width, height, std::vector<std::uint32_t>(std::size_t(width) * height, rgb));
}

inline QString recordingCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（录制中...）"); }
inline QString stoppedCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（已停止）"); }
inline QString pausedCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（已暂停）"); }
inline QString idleCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0"); }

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
    void load(std::vector<Bytes> pictures, std::vector<int> refusedKeys = {})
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

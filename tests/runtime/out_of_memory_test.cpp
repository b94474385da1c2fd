#include "runtime/out_of_memory.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace {

[[noreturn]] void fail(bool outOfMemory)
{
    if (outOfMemory) {
        throw std::bad_alloc();
    }
    throw std::runtime_error("something else");
}

// An allocation failure that nothing catches, as a handler deep in the event loop would see it.
void failUncaught(bool outOfMemory) noexcept
{
    fail(outOfMemory);
}

void dismissBoxWhenShown()
{
    QTimer::singleShot(100, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "box: %s\n", qPrintable(box->text()));
            box->accept();
        }
    });
}

TEST(OutOfMemoryDeathTest, UncaughtAllocationFailureShowsABoxAndEndsWithMinusOne)
{
    EXPECT_EXIT(
        {
            zaq::installOutOfMemoryHandler();
            dismissBoxWhenShown();
            failUncaught(true);
        },
        ::testing::ExitedWithCode(255), "box: 内存不足");
}

// The same from a handler run by Qt's event loop, the way every handler of the programs runs: Qt
// passes the failure on out of exec(), and nothing in main() catches it.
void runEventLoopUncaught() noexcept
{
    QApplication::exec();
}

TEST(OutOfMemoryDeathTest, AllocationFailureInAnEventHandlerShowsABoxAndEndsWithMinusOne)
{
    EXPECT_EXIT(
        {
            zaq::installOutOfMemoryHandler();
            QTimer::singleShot(0, [] {
                dismissBoxWhenShown();
                fail(true);
            });
            runEventLoopUncaught();
        },
        ::testing::ExitedWithCode(255), "box: 内存不足");
}

TEST(OutOfMemoryDeathTest, OtherUncaughtErrorsStillAbort)
{
    EXPECT_DEATH(
        {
            zaq::installOutOfMemoryHandler();
            failUncaught(false);
        },
        "");
}

}  // namespace

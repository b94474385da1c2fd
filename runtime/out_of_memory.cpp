#include "runtime/out_of_memory.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace zaq {
namespace {

// Released before the message box is shown, so that showing it has memory to work with.
std::unique_ptr<char[]> reserve;
std::terminate_handler previousHandler = nullptr;

bool terminatingForLackOfMemory()
{
    try {
        if (const std::exception_ptr current = std::current_exception()) {
            std::rethrow_exception(current);
        }
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
    }
    return false;
}

[[noreturn]] void onTerminate()
{
    if (!terminatingForLackOfMemory()) {
        previousHandler ? previousHandler() : std::abort();
        std::abort();
    }
    reserve.reset();
    std::fputs("out of memory\n", stderr);
    // Widgets live on the user-interface thread only; elsewhere the message goes to stderr alone.
    if (qApp && QThread::currentThread() == qApp->thread()) {
        QMessageBox::critical(nullptr, QApplication::applicationName(), QStringLiteral("内存不足，程序将结束。"));
    }
    std::_Exit(-1);
}

}  // namespace

void installOutOfMemoryHandler()
{
    reserve = std::make_unique<char[]>(1 << 20);
    previousHandler = std::set_terminate(onTerminate);
}

}  // namespace zaq

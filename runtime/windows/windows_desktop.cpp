// The desktop's services on Windows.
#include "runtime/desktop.h"

#include <windows.h>
#include <shellapi.h>

namespace zaq {

void openAddress(const QString& address)
{
    // The system's "open" action on the text itself: the default browser gets it as it is, with
    // no shell between.
    ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(address.utf16()), nullptr, nullptr, SW_SHOWNORMAL);
}

void prepareDesktop(const char*) {}

}  // namespace zaq

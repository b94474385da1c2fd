// The desktop's services on Windows.
#include "runtime/desktop.h"

#include <QImage>
#include <QPixmap>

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

QIcon builtInProgramIcon()
{
    // Icon 1 is the program's own (cmake/windows_resources.cmake). Windows picks the group's
    // nearest image and scales it: every size the windows may ask for, from the title bar's at
    // 100 % to the large ones.
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
        const auto handle = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        if (handle == nullptr) {
            return {};
        }
        icon.addPixmap(QPixmap::fromImage(QImage::fromHICON(handle)));
        DestroyIcon(handle);
    }
    return icon;
}

}  // namespace zaq

/*
 * System-wide hot keys on Windows: RegisterHotKey on a message-only window of the backend's own.
 * Qt's windows come and go and Qt owns their window procedures; a window of our own receives
 * WM_HOTKEY from any message loop of the thread (Qt's, a modal box's, a native dialog's) and
 * relays the press from its procedure, as the system delivers it. The flags of HotkeyModifier are
 * the system's MOD_* values and the keys its virtual key codes, so they pass through unchanged;
 * without MOD_NOREPEAT a held key repeats.
 */
#include "runtime/hotkeys.h"

#include <windows.h>

#include <vector>

namespace zaq {
namespace {

constexpr wchar_t kWindowClass[] = L"ZaqHotkeyWindow";

LRESULT CALLBACK hotkeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HOTKEY) {
        relayHotkey(static_cast<int>(wParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window class, registered once per process; false when the system refused it.
bool registerWindowClass()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = hotkeyWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

class WindowsHotkeyBackend final : public HotkeyBackend {
public:
    explicit WindowsHotkeyBackend(HWND window) : window_(window) {}
    ~WindowsHotkeyBackend() override
    {
        for (const int id : ids_) {
            UnregisterHotKey(window_, id);
        }
        DestroyWindow(window_);
    }
    WindowsHotkeyBackend(const WindowsHotkeyBackend&) = delete;
    WindowsHotkeyBackend& operator=(const WindowsHotkeyBackend&) = delete;

    bool grab(int id, int modifiers, int virtualKey) override
    {
        if (!RegisterHotKey(window_, id, static_cast<UINT>(modifiers), static_cast<UINT>(virtualKey))) {
            return false;  // another program holds the key, or the key or the flags are unknown
        }
        ids_.push_back(id);
        return true;
    }

private:
    HWND window_;
    std::vector<int> ids_;
};

}  // namespace

std::unique_ptr<HotkeyBackend> makeWindowsHotkeyBackend()
{
    if (!registerWindowClass()) {
        return nullptr;
    }
    const HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        return nullptr;
    }
    return std::make_unique<WindowsHotkeyBackend>(window);
}

}  // namespace zaq

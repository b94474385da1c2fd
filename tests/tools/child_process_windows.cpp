// The child gets one command line (UTF-16), quoted so that its C runtime and CommandLineToArgvW
// split it back into the words given.
#include "tests/tools/child_process.h"

#include <windows.h>
#include <psapi.h>

#include <stdexcept>

#include "format/platform_files.h"

namespace zaq::test {
namespace {

std::wstring wide(const std::string& text)
{
    return platform::pathOf(text).wstring();
}

// The rules of the Microsoft C runtime: backslashes are literal except before a quote, where
// each one (and the quote) is escaped.
std::wstring quoted(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return word;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

HANDLE outputFile(const std::string& path)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot make " + path);
    }
    return file;
}

}  // namespace

ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& outPath, const std::string& errPath)
{
    std::wstring commandLine = quoted(wide(program));
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(wide(argument));
    }
    const HANDLE out = outputFile(outPath);
    const HANDLE err = outputFile(errPath);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        throw std::runtime_error("cannot start " + program);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // A crash ends the process with its exception's code (0xC0000005 and the like).
    const int status = code >= 0xC0000000u ? -1 : int(code);
    return {status, long(memory.PeakWorkingSetSize / 1024)};
}

}  // namespace zaq::test

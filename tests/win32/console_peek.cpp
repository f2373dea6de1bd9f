// Reads, or types a key into, the console of another program, for the
// tests of a program that a console was made for (start "" PROGRAM, a file
// dropped on it in Explorer) under Wine.
//   console_peek NAME.exe        prints the text of NAME.exe's console, a
//                                line each, blanks at the end left out
//                                (UTF-8); status 1 when no such program
//                                runs, or it has no console
//   console_peek --key NAME.exe  types the key x into that console
// The first program of that name that runs is the one taken.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

DWORD processNamed(const std::wstring& name) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && found == 0;
         more = ::Process32NextW(snapshot, &entry)) {
        if (::lstrcmpiW(entry.szExeFile, name.c_str()) == 0) found = entry.th32ProcessID;
    }
    ::CloseHandle(snapshot);
    return found;
}

std::string utf8(const std::wstring& text) {
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(),
                          length, nullptr, nullptr);
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool key = argc == 3 && std::wstring(argv[1]) == L"--key";
    if (argc != 2 && !key) {
        std::fprintf(stderr, "usage: console_peek [--key] NAME.exe\n");
        return 2;
    }
    // The standard streams stay this program's own: only the console is
    // the other one's.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD process = processNamed(argv[argc - 1]);
    if (process == 0) return 1;
    ::FreeConsole();
    if (!::AttachConsole(process)) return 1;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (key) {
        const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        INPUT_RECORD records[2]{};
        for (int i = 0; i < 2; ++i) {
            records[i].EventType = KEY_EVENT;
            records[i].Event.KeyEvent.bKeyDown = i == 0;
            records[i].Event.KeyEvent.wRepeatCount = 1;
            records[i].Event.KeyEvent.wVirtualKeyCode = 'X';
            records[i].Event.KeyEvent.uChar.UnicodeChar = L'x';
        }
        DWORD written = 0;
        return input != INVALID_HANDLE_VALUE && ::WriteConsoleInputW(input, records, 2, &written) &&
                       written == 2
                   ? 0
                   : 1;
    }
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(screen, &info)) return 1;
    std::string text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()),
                                      COORD{0, row}, &read);
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += utf8(line) + "\n";
    }
    DWORD written = 0;
    return ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ? 0
                                                                                             : 1;
}

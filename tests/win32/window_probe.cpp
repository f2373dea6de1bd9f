// Describes a window of another program as the test of Marrowby's Windows
// window sees it: run under the same Wine, it prints one line for the window
// and one for each of its controls, with the object name the program gave it,
// its class, whether it is enabled, its place in the window's client area in
// pixels, its text as WM_GETTEXT returns it, and which control has the focus.
//
//   window_probe TITLE   the first top-level window named TITLE
//
// Lines: "window CLASS dpi DPI client LEFT TOP WIDTH HEIGHT focus NAME",
// then "NAME CLASS enabled|disabled visible|hidden LEFT TOP WIDTH HEIGHT TEXT",
// then "popup CLASS visible LEFT TOP WIDTH HEIGHT TEXT" for each pop-up shown
// (a tooltip), on the screen.
//
//   window_probe --accessible TITLE
//
// What a screen reader learns of each control through Microsoft Active
// Accessibility: "NAME ROLE accessible-name|description", one line each.
//
//   window_probe --watch SECONDS TITLE
//
// Watches the window's buttons every few milliseconds, faster than a probe
// started for each look could: a line "enabled|disabled TEXT" at the start
// and each time the buttons change, with Text1's text at that moment; ends
// when the window goes, or after SECONDS.
// Exit status 1 when there is no such window.
//
// DPI is the system's, as this program sees it under the same Wine: Wine
// answers GetDpiForWindow for another process's window with 96 whatever
// the window's own DPI is; the window's places show which it took.
#include <windows.h>
#include <oleacc.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          size, nullptr, nullptr);
    return narrow;
}

std::wstring wide(const char* text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
    result.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
    return result;
}

std::string objectName(HWND window) {
    const auto atom =
        static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(::GetPropW(window, L"ObjectName")));
    if (atom == 0) return "-";
    wchar_t name[256] = {};
    return ::GlobalGetAtomNameW(atom, name, 256) != 0 ? utf8(name) : "-";
}

std::string className(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return utf8(name);
}

// Through the system, which carries WM_GETTEXT across processes.
std::string text(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
        return "?";
    }
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                          reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, 5000, &copied);
    buffer.resize(copied);
    return utf8(buffer);
}

BOOL CALLBACK describeChild(HWND child, LPARAM form) {
    RECT box{};
    ::GetWindowRect(child, &box);
    ::MapWindowPoints(HWND_DESKTOP, reinterpret_cast<HWND>(form), reinterpret_cast<POINT*>(&box),
                      2);
    std::printf("%s %s %s %s %ld %ld %ld %ld %s\n", objectName(child).c_str(),
                className(child).c_str(), ::IsWindowEnabled(child) ? "enabled" : "disabled",
                ::IsWindowVisible(child) ? "visible" : "hidden", box.left, box.top,
                box.right - box.left, box.bottom - box.top, text(child).c_str());
    return TRUE;
}

struct Named {
    const char* name;
    HWND window = nullptr;
};

BOOL CALLBACK findNamed(HWND child, LPARAM names) {
    for (Named* named = reinterpret_cast<Named*>(names); named->name != nullptr; ++named) {
        if (objectName(child) == named->name) named->window = child;
    }
    return TRUE;
}

int watch(HWND form, double seconds) {
    Named controls[] = {{"Command1"}, {"Command2"}, {"Command3"}, {"Text1"}, {nullptr}};
    ::EnumChildWindows(form, findNamed, reinterpret_cast<LPARAM>(controls));
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    std::string shown;
    while (::IsWindow(form) && ::GetTickCount64() < end) {
        std::string state;
        for (int i = 0; i < 3; ++i) state += ::IsWindowEnabled(controls[i].window) ? 'E' : 'D';
        state = state == "EEE" ? "enabled" : state == "DDD" ? "disabled" : "mixed " + state;
        if (state != shown) {
            std::printf("%s %s\n", state.c_str(), text(controls[3].window).c_str());
            std::fflush(stdout);
            shown = state;
        }
        ::Sleep(5);
    }
    return 0;
}

// The window's shown pop-ups (a tooltip), as "popup CLASS visible LEFT TOP
// WIDTH HEIGHT TEXT" on the screen.
BOOL CALLBACK describeOwned(HWND window, LPARAM form) {
    if (::GetWindow(window, GW_OWNER) != reinterpret_cast<HWND>(form) ||
        !::IsWindowVisible(window)) {
        return TRUE;
    }
    RECT box{};
    ::GetWindowRect(window, &box);
    std::printf("popup %s visible %ld %ld %ld %ld %s\n", className(window).c_str(), box.left,
                box.top, box.right - box.left, box.bottom - box.top, text(window).c_str());
    return TRUE;
}

BOOL CALLBACK describeAccessible(HWND child, LPARAM) {
    IAccessible* accessible = nullptr;
    const HRESULT got =
        ::AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                     reinterpret_cast<void**>(&accessible));
    if (FAILED(got)) {
        std::printf("%s - - (0x%08lx)\n", objectName(child).c_str(),
                    static_cast<unsigned long>(got));
        return TRUE;
    }
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role;
    ::VariantInit(&role);
    wchar_t roleText[128] = L"-";
    if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4) {
        ::GetRoleTextW(static_cast<DWORD>(role.lVal), roleText, 128);
    }
    BSTR name = nullptr;
    accessible->get_accName(self, &name);
    BSTR description = nullptr;
    accessible->get_accDescription(self, &description);
    std::string roleName = utf8(roleText);
    for (char& c : roleName) {
        if (c == ' ') c = '_';
    }
    std::printf("%s %s %s|%s\n", objectName(child).c_str(), roleName.c_str(),
                name != nullptr ? utf8(name).c_str() : "-",
                description != nullptr ? utf8(description).c_str() : "");
    if (name != nullptr) ::SysFreeString(name);
    if (description != nullptr) ::SysFreeString(description);
    accessible->Release();
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const bool watching = argc == 4 && std::string(argv[1]) == "--watch";
    const bool accessible = argc == 3 && std::string(argv[1]) == "--accessible";
    if (argc != 2 && !watching && !accessible) {
        std::fprintf(stderr, "usage: window_probe [--watch SECONDS | --accessible] TITLE\n");
        return 2;
    }
    const char* title = argv[argc - 1];
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in LF alone, as the shell reads them
    // Places in the window's own pixels, not scaled for a program unaware of DPI.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const HWND form = ::FindWindowW(nullptr, wide(title).c_str());
    if (form == nullptr) {
        std::fprintf(stderr, "window_probe: no window named %s\n", title);
        return 1;
    }
    if (watching) return watch(form, std::atof(argv[2]));
    if (accessible) {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ::EnumChildWindows(form, describeAccessible, 0);
        ::CoUninitialize();
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    RECT client{};
    ::GetClientRect(form, &client);
    ::MapWindowPoints(form, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(form, nullptr), &thread);
    std::printf("window %s dpi %u client %ld %ld %ld %ld focus %s\n", className(form).c_str(),
                ::GetDpiForSystem(), client.left, client.top, client.right - client.left,
                client.bottom - client.top,
                thread.hwndFocus != nullptr ? objectName(thread.hwndFocus).c_str() : "-");
    ::EnumChildWindows(form, describeChild, reinterpret_cast<LPARAM>(form));
    ::EnumWindows(describeOwned, reinterpret_cast<LPARAM>(form));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

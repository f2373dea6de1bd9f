/*
 * Runs the Windows front end of the file coder: a window with three game buttons and a status box,
 * coding a chosen or dropped folder on a worker thread. show builds the window, run pumps its
 * messages, and windowProcedure passes them to handleMessage. A button press reaches startCoding,
 * whose worker hands status texts to latest_; a timer on the window's thread takes them from
 * there, and a posted kCodingFinished leads to finishCoding, which joins the worker. The control
 * handles, fonts and folder_ belong to the window's thread, so the worker is given its own copies
 * of the folder, profile and window handle.
 */
#include "coder_window.h"

#include <commctrl.h>
#include <initguid.h>  // the accessibility property GUIDs defined here, not imported
#include <oleacc.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <string_view>
#include <utility>

namespace fs = std::filesystem;
namespace form = marrowby::form;
using form::twipsToPixels;

namespace {

constexpr wchar_t kWindowClass[] = L"SkarnveldFileCoder";
// The names that tests and screen readers know the window and its controls
// by, kept as a window property (a global atom) on each.
constexpr wchar_t kObjectNameProperty[] = L"ObjectName";

// Control identifiers; 1 and 2 are the dialogue manager's IDOK and IDCANCEL.
enum : int {
    // The three game buttons must stay consecutive and in this order: WM_COMMAND tests for them
    // with the range kMorvale2Id to kJessamarId.
    kHeadingId = 100,
    kMorvale2Id,
    kQuendricId,
    kJessamarId,
    kStatusNameId,
    kStatusBoxId,
    kChooseFolderId,
};

// Posted by the worker as its last act, so that the join and the change of controls happen on the
// window's thread.
constexpr UINT kCodingFinished = WM_APP + 1;
constexpr UINT_PTR kStatusTimer = 1;

// Both styles go to CreateWindowExW and to AdjustWindowRectExForDpi; if the two calls differed,
// the client area would no longer match the form's box.
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// Without this style no WM_DROPFILES arrives and folders cannot be dropped on the window.
constexpr DWORD kFormExStyle = WS_EX_ACCEPTFILES;

void setObjectName(HWND window, std::string_view name) {
    // The global atom table counts references: each add here needs the one delete in
    // dropObjectName, or the atom outlives the program.
    const ATOM atom = ::GlobalAddAtomW(wideText(name).c_str());
    ::SetPropW(window, kObjectNameProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(atom)));
}

void dropObjectName(HWND window) {
    if (window == nullptr) return;
    const auto atom =
        static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(::RemovePropW(window, kObjectNameProperty)));
    // Zero means that the window had no such property, so there is no reference to give back.
    if (atom != 0) ::GlobalDeleteAtom(atom);
}

// The width of `text` in `font`, in pixels.
int textWidth(HWND window, HFONT font, const std::wstring& text) {
    HDC dc = ::GetDC(window);
    // A fresh device context carries the system font, so measuring without this would give another
    // font's width. The previous font is put back before the context is released.
    const HGDIOBJ previous = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, previous);
    ::ReleaseDC(window, dc);
    return size.cx;
}

// A long folder name loses its middle, not its end, as the hint shows it.
std::wstring elideMiddle(HWND window, HFONT font, const std::wstring& text, int width) {
    if (textWidth(window, font, text) <= width) return text;
    // Tries ever shorter texts until one fits. For "abcdefghij", kept starts at 9, head is 5 and
    // the tail 4, giving "abcde…ghij"; the next try keeps 8 as 4 and 4. With an odd count the head
    // gets the extra character.
    for (std::size_t kept = text.size(); kept-- > 0;) {
        const std::size_t head = (kept + 1) / 2;
        std::wstring shown =
            text.substr(0, head) + L"\u2026" + text.substr(text.size() - (kept - head));
        if (textWidth(window, font, shown) <= width) return shown;
    }
    // Reached when even the ellipsis is wider than the room; it is returned all the same, so the
    // result can exceed the width.
    return L"\u2026";
}

// Holds one COM reference and releases it at the end of the scope, on early returns too. The
// pointer stays null until a call fills it. Do not copy one: both copies would release the same
// reference.
template <typename Interface>
struct Released {
    Interface* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr) pointer->Release();
    }
};

// The system's store of what screen readers are told of a window; false
// where it has none.
bool openPropertyServices(Released<IAccPropServices>& services) {
    // COM must already be initialised on the calling thread; otherwise the creation fails and the
    // callers go on without descriptions.
    return SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IAccPropServices,
                                        reinterpret_cast<void**>(&services.pointer)));
}

}  // namespace

std::wstring wideText(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error, so the empty text is answered here.
    if (text.empty()) return {};
    // The first call only counts, the second fills. The length is passed explicitly, so the view
    // needs no terminator and none is counted: the two UTF-8 bytes of "é" give a size of 1.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

CoderWindow::CoderWindow(fs::path folder, fs::path file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

// Pairs each button with its description for the loops that lay out, describe and match presses.
// The handles are read at each call, so the result is of use only after createControls.
std::array<std::pair<HWND, const form::GameButton*>, 3> CoderWindow::gameButtons() const {
    return {{{morvale2Button_, &form::kMorvale2Button},
             {quendricButton_, &form::kQuendricButton},
             {jessamarButton_, &form::kJessamarButton}}};
}

CoderWindow::~CoderWindow() {
    // The worker uses latest_ and codingFolder_ through this object, so it has to end before any
    // member goes. The join waits without limit for the conversion to notice the stop.
    if (isCoding()) {
        stop_.request_stop();
        worker_.join();
    }
    // Still set only when the window was never closed, as WM_NCDESTROY clears it. DestroyWindow
    // calls back into handleMessage, which needs the members alive; the fonts go afterwards, when
    // no control uses them.
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (headingFont_ != nullptr) ::DeleteObject(headingFont_);
    if (controlFont_ != nullptr) ::DeleteObject(controlFont_);
    if (shortcuts_ != nullptr) ::DestroyAcceleratorTable(shortcuts_);
}

// The steps depend on each other: the window before its DPI, the DPI before the fonts, fonts and
// controls before the layout, and the layout before the hint. Returns false if the class or the
// window cannot be made.
bool CoderWindow::show(int showCommand) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CoderWindow::windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                     ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    // The window's own surface shows a cross-hair; each control its own pointer.
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_CROSS);
    // A class brush given as a system colour must be the colour's number plus one, so that no
    // colour yields a null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&windowClass) == 0) return false;

    // Placed first at the system's DPI; the monitor it lands on may have
    // another, which layOutControls then follows.
    dpi_ = ::GetDpiForSystem();
    // The last argument comes back in WM_NCCREATE, where windowProcedure ties the window to this
    // object.
    window_ = ::CreateWindowExW(kFormExStyle, kWindowClass, wideText(form::kForm.text).c_str(),
                                kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return false;
    setObjectName(window_, form::kForm.objectName);
    // Moves the window to its box first, so that the DPI read next is that of the monitor it
    // stands on; the second placeWindow sizes it again with that DPI.
    placeWindow();
    dpi_ = ::GetDpiForWindow(window_);
    makeFonts();
    createControls();
    layOutControls();
    placeWindow();
    // Comes after the layout because the hint is cut to the status box's width, which is zero
    // until then.
    showFolder();

    // Ctrl+O arrives as WM_COMMAND with this identifier and a notification code of 1, which
    // handleMessage checks for.
    ACCEL open{FCONTROL | FVIRTKEY, 'O', kChooseFolderId};
    shortcuts_ = ::CreateAcceleratorTableW(&open, 1);

    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
    ::SetFocus(morvale2Button_);
    // The focus rectangle from the start, not only after the first Tab: the
    // window is worked from the keyboard as much as with the mouse.
    ::SendMessageW(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    return true;
}

void CoderWindow::createControls() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Makes a child of no size, which layOutControls places later. For a child window the menu
    // argument carries the control's identifier.
    const auto control = [&](DWORD exStyle, const wchar_t* windowClass, std::string_view text,
                             DWORD style, int id, std::string_view objectName) {
        HWND child =
            ::CreateWindowExW(exStyle, windowClass, wideText(text).c_str(), WS_CHILD | style, 0, 0,
                              0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              instance, nullptr);
        // An empty name sets no property; WM_DESTROY accordingly leaves statusName_ out of its
        // list.
        if (!objectName.empty()) setObjectName(child, objectName);
        return child;
    };
    // Created in the focus order, which is also the order Tab follows.
    // SS_NOTIFY: the heading takes the mouse, so its own arrow shows over
    // it, not the window's cross-hair.
    heading_ = control(0, WC_STATICW, form::kHeading.text,
                       WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX | SS_NOTIFY,
                       kHeadingId, form::kHeading.objectName);
    // BS_NOTIFY is what makes the buttons report focus changes and double clicks; WM_COMMAND
    // relies on both.
    const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY;
    const auto gameButton = [&](const form::GameButton& description, DWORD style, int id) {
        return control(0, WC_BUTTONW, description.control.text, button | style, id,
                       description.control.objectName);
    };
    morvale2Button_ = gameButton(form::kMorvale2Button, WS_GROUP, kMorvale2Id);
    quendricButton_ = gameButton(form::kQuendricButton, 0, kQuendricId);
    jessamarButton_ = gameButton(form::kJessamarButton, 0, kJessamarId);
    // A screen reader names an edit box after the label just before it; this
    // one is never shown.
    statusName_ = control(0, WC_STATICW, form::kStatusBoxName, SS_NOPREFIX, kStatusNameId, {});
    statusBox_ = control(WS_EX_CLIENTEDGE, WC_EDITW, form::kStatusBox.text,
                         WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, kStatusBoxId,
                         form::kStatusBox.objectName);
    ::SendMessageW(statusBox_, EM_SETLIMITTEXT, 0, 0);

    toolTip_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance, nullptr);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is identified by a window handle, and the tooltip watches that window's mouse
    // messages itself, so run need not relay them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    // This handle together with hwnd identifies the tool; updateToolTip must give the same pair to
    // change its text.
    tool.uId = reinterpret_cast<UINT_PTR>(statusBox_);
    tool.lpszText = toolTipText_.data();
    ::SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    describeControls();
}

// What a screen reader says of each control beyond its name, as the other
// front ends describe them.
void CoderWindow::describeControls() {
    Released<IAccPropServices> services;
    // The descriptions are an extra: without the service the window works as before, only with
    // less said by screen readers.
    if (!openPropertyServices(services)) return;
    const auto describe = [&](HWND control, const std::wstring& description) {
        // The system holds this text against the window handle, so forgetDescriptions has to clear
        // it before the control is destroyed.
        services.pointer->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                         PROPID_ACC_DESCRIPTION, description.c_str());
    };
    for (const auto& [button, description] : gameButtons()) {
        describe(button, wideText(form::accessibleDescription(*description)));
    }
    describe(statusBox_, wideText(form::kStatusBoxDescription));
}

// Overwrites both handles without deleting what they held; a caller that replaces fonts must keep
// the old ones and delete them, as WM_DPICHANGED does.
void CoderWindow::makeFonts() {
    LOGFONTW heading{};
    // The size is in tenths of a point, and an inch has 720 of them: 120 tenths at 96 DPI give 16
    // pixels, at 144 DPI 24. The minus sign asks for character height, not the taller cell height.
    heading.lfHeight = -::MulDiv(form::kHeadingTenthsOfPoint, static_cast<int>(dpi_), 720);
    heading.lfWeight = FW_NORMAL;
    heading.lfCharSet = DEFAULT_CHARSET;
    heading.lfQuality = CLEARTYPE_QUALITY;
    // The face name must fit in LF_FACESIZE, 32 characters with the terminator; wcscpy_s does not
    // cut a longer one but treats it as an error.
    wcscpy_s(heading.lfFaceName, wideText(form::kHeadingFontFace).c_str());
    headingFont_ = ::CreateFontIndirectW(&heading);
    // The controls take the system's dialogue font at the window's DPI.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
        controlFont_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
    } else {
        // A stock font needs no deleting, but DeleteObject on one does no harm, so the handle can
        // be treated like a created font.
        controlFont_ = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }
}

void CoderWindow::placeWindow() {
    const form::Box& box = form::kForm.box;
    // The form's box describes the client area; AdjustWindowRectExForDpi then grows the rectangle
    // outwards by the borders and title bar, so the window's own corner lies outside the box.
    RECT frame{twipsToPixels(box.left, dpi_), twipsToPixels(box.top, dpi_), 0, 0};
    frame.right = frame.left + twipsToPixels(box.width, dpi_);
    frame.bottom = frame.top + twipsToPixels(box.height, dpi_);
    ::AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, dpi_);
    ::SetWindowPos(window_, nullptr, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CoderWindow::layOutControls() {
    // The font is set without a redraw because the MoveWindow that follows repaints the control.
    const auto place = [this](HWND control, const form::Box& at, HFONT font) {
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        ::MoveWindow(control, twipsToPixels(at.left, dpi_), twipsToPixels(at.top, dpi_),
                     twipsToPixels(at.width, dpi_), twipsToPixels(at.height, dpi_), TRUE);
    };
    const form::Box& headingBox = form::kHeading.box;
    place(heading_, headingBox, headingFont_);
    // A substituted font may be wider than the heading's box: widen the box
    // about its centre rather than cut the heading short.
    const int needed = textWidth(heading_, headingFont_, wideText(form::kHeading.text));
    // With a box 200 pixels wide at 50, the centre is 150; a text of 260 pixels moves the left
    // edge to 20 and the right one to 280.
    if (const int width = twipsToPixels(headingBox.width, dpi_); needed > width) {
        const int centre = twipsToPixels(headingBox.left, dpi_) + width / 2;
        ::MoveWindow(heading_, centre - needed / 2, twipsToPixels(headingBox.top, dpi_), needed,
                     twipsToPixels(headingBox.height, dpi_), TRUE);
    }
    for (const auto& [button, description] : gameButtons()) {
        place(button, description->control.box, controlFont_);
    }
    place(statusName_, form::kStatusBox.box, controlFont_);
    place(statusBox_, form::kStatusBox.box, controlFont_);
    ::SendMessageW(toolTip_, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont_), FALSE);
    ::SendMessageW(toolTip_, TTM_SETMAXTIPWIDTH, 0, twipsToPixels(3 * form::kTwipsPerInch, dpi_));
}

// Returns the exit code given to PostQuitMessage, or 1 if fetching a message fails. GetMessageW
// returns 0 for WM_QUIT, which ends the loop.
int CoderWindow::run() {
    MSG message;
    BOOL got;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) return 1;
        // The shortcut is tried before the dialogue keys, since a message that IsDialogMessageW
        // handles goes no further. window_ is null once the window is destroyed, while messages
        // may still be queued.
        if (window_ != nullptr && ::TranslateAcceleratorW(window_, shortcuts_, &message)) continue;
        // Tab, Shift+Tab, and Return on a focused button, as in a dialogue.
        if (window_ != nullptr && ::IsDialogMessageW(window_, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

// Waits at most `grace` for the worker and requests no stop itself. False leaves the thread
// running and still to be joined, by a later call or by the destructor.
bool CoderWindow::waitForCoding(std::chrono::milliseconds grace) {
    if (!isCoding()) return true;
    if (workerDone_.wait_for(grace) != std::future_status::ready) return false;
    // The worker has only its posted message left to send once the future is ready, so this join
    // is short.
    worker_.join();
    return true;
}

LRESULT CALLBACK CoderWindow::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<CoderWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set here and not only from CreateWindowExW's result, because handleMessage already uses
        // window_ for messages sent while that call is still running.
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CoderWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages come before WM_NCCREATE, when no object is attached yet.
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    return self->handleMessage(message, wParam, lParam);
}

LRESULT CoderWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        const auto button = reinterpret_cast<HWND>(lParam);
        // With BS_NOTIFY a second click soon after the first comes as a
        // double click; it is a press all the same.
        const bool pressed = code == BN_CLICKED || code == BN_DOUBLECLICKED;
        // Matches by handle, not identifier: lParam is null for a shortcut, so that can never
        // start a conversion.
        for (const auto& [gameButton, description] : gameButtons()) {
            if (pressed && button == gameButton) startCoding(*description->profile);
        }
        // The focused button is the one Return presses, and looks it.
        if ((code == BN_SETFOCUS || code == BN_KILLFOCUS) && id >= kMorvale2Id &&
            id <= kJessamarId) {
            ::SendMessageW(button, BM_SETSTYLE,
                           (code == BN_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY,
                           TRUE);
        }
        if (code == EN_CHANGE && id == kStatusBoxId) updateToolTip();
        if (id == kChooseFolderId && code == 1) chooseFolder();
        return 0;
    }
    // The dialogue manager asks this when Return is pressed. Naming the focused button makes
    // Return press it; with the focus elsewhere no game button is named.
    case DM_GETDEFID: {
        const HWND focus = ::GetFocus();
        for (HWND button : {morvale2Button_, quendricButton_, jessamarButton_}) {
            if (focus == button) return MAKELRESULT(::GetDlgCtrlID(button), DC_HASDEFID);
        }
        return 0;
    }
    case WM_TIMER:
        if (wParam == kStatusTimer) showLatestStatus();
        return 0;
    case kCodingFinished:
        finishCoding();
        return 0;
    case WM_DROPFILES:
        // The drop handle passes to takeDroppedFolder, which frees it whether or not the folder is
        // taken.
        takeDroppedFolder(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_ACTIVATE:
        // The focus goes back where it was when the window is active again.
        if (LOWORD(wParam) == WA_INACTIVE) {
            focusWhileInactive_ = ::GetFocus();
        } else {
            // The remembered control may have been disabled meanwhile and could not take the
            // focus. During a conversion the status box stands in, as the game buttons are
            // disabled then.
            const HWND focus =
                focusWhileInactive_ != nullptr && ::IsWindowEnabled(focusWhileInactive_)
                    ? focusWhileInactive_
                    : (isCoding() ? statusBox_ : morvale2Button_);
            ::SetFocus(focus);
        }
        return 0;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        // The old fonts go once no control draws with them any more.
        const HFONT oldHeadingFont = headingFont_;
        // Both handles are saved before makeFonts overwrites them, and deleted only after
        // layOutControls has given the controls the new fonts.
        const HFONT oldControlFont = controlFont_;
        makeFonts();
        layOutControls();
        ::DeleteObject(oldHeadingFont);
        ::DeleteObject(oldControlFont);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        // The font and the box's width in pixels have both changed, so the hint has to be cut
        // anew.
        showFolder();
        return 0;
    }
    case WM_CLOSE:
        // A running conversion stops at its next record: the record file
        // under way is discarded, the ones finished stay.
        if (isCoding()) stop_.request_stop();
        ::DestroyWindow(window_);
        // The window goes without waiting for the worker, which is joined later by waitForCoding
        // or the destructor.
        return 0;
    case WM_DESTROY:
        ::KillTimer(window_, kStatusTimer);
        // WM_DESTROY reaches a parent before its children are destroyed, so their handles are
        // still good for clearing descriptions and names; by WM_NCDESTROY the children are gone.
        forgetDescriptions();
        for (HWND named :
             {window_, heading_, morvale2Button_, quendricButton_, jessamarButton_, statusBox_}) {
            dropObjectName(named);
        }
        ::PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        // This is the window's last message. The handle is copied because DefWindowProcW still
        // needs it after the member is cleared, which tells run and the destructor that nothing is
        // left to destroy.
        const HWND window = window_;
        window_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void CoderWindow::forgetDescriptions() {
    Released<IAccPropServices> services;
    if (!openPropertyServices(services)) return;
    MSAAPROPID description = PROPID_ACC_DESCRIPTION;
    for (HWND control : {morvale2Button_, quendricButton_, jessamarButton_, statusBox_}) {
        services.pointer->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                         &description, 1);
    }
}

void CoderWindow::startCoding(const marrowby::CoderProfile& profile) {
    if (isCoding()) return;  // all profiles write the same files
    // Read before setButtonsEnabled moves the focus to the status box, so that finishCoding can
    // return it to the pressed button.
    focusBeforeCoding_ = ::GetFocus();
    // The worker reads this copy, not folder_, and without a lock; it must not change until the
    // thread is joined.
    codingFolder_ = folder_;
    setButtonsEnabled(false);
    // A stop once requested cannot be withdrawn, so each run gets a source of its own.
    stop_ = std::stop_source();
    std::promise<void> done;
    workerDone_ = done.get_future();
    const HWND window = window_;
    // The thread makes no calls that wait for the window: texts go through latest_ and the end is
    // posted. A sent message could block for ever while the window's thread is in join. The lambda
    // is mutable because set_value changes the promise it owns.
    worker_ = std::thread([this, profile, window, stop = stop_.get_token(),
                           done = std::move(done)]() mutable {
        const marrowby::CodingResult result = marrowby::codeFiles(
            profile, [this](std::string_view text) { latest_.offer(text); }, codingFolder_, stop);
        // Stopped by the window's closing, a run shows no summary: what it
        // would have named goes to the console it was started from, if any.
        if (result.stopped && !result.stopNote.empty())
            sys::writeStandardError(marrowby::stopMessage(result.stopNote));
        // Set after any stop note is written, so a successful waitForCoding means the note is out.
        // The post after it simply fails if the window is already gone.
        done.set_value();
        ::PostMessageW(window, kCodingFinished, 0, 0);
    });
    ::SetTimer(window_, kStatusTimer, static_cast<UINT>(form::kStatusInterval.count()), nullptr);
}

void CoderWindow::finishCoding() {
    if (!isCoding()) return;
    ::KillTimer(window_, kStatusTimer);
    // Joined before the last status is taken: only then is it certain that the worker offers no
    // further text.
    worker_.join();
    showLatestStatus();  // the summary
    // Comes before the focus is restored, because a disabled button cannot take it.
    setButtonsEnabled(true);
    if (focusBeforeCoding_ != nullptr) {
        if (::GetActiveWindow() == window_) {
            ::SetFocus(focusBeforeCoding_);
        } else {
            // The window is in the background, so the focus is left for WM_ACTIVATE to set when
            // the user comes back.
            focusWhileInactive_ = focusBeforeCoding_;
        }
    }
}

void CoderWindow::showLatestStatus() {
    // When nothing new was offered since the last tick, the box keeps its text, including what the
    // user typed there.
    if (const std::optional<std::string_view> text = latest_.take()) showStatus(wideText(*text));
}

// The count and the game come first in a status text: keep the start in
// view, and the whole text in the tooltip when it is cut off.
void CoderWindow::showStatus(const std::wstring& text) {
    ::SetWindowTextW(statusBox_, text.c_str());
    ::SendMessageW(statusBox_, EM_SETSEL, 0, 0);
    ::SendMessageW(statusBox_, EM_SCROLLCARET, 0, 0);
    updateToolTip();
}

void CoderWindow::setButtonsEnabled(bool enabled) {
    // A disabled button takes no keys: the focus waits in the status box.
    const HWND focus = ::GetFocus();
    if (!enabled &&
        (focus == morvale2Button_ || focus == quendricButton_ || focus == jessamarButton_)) {
        ::SetFocus(statusBox_);
    }
    for (HWND button : {morvale2Button_, quendricButton_, jessamarButton_}) {
        ::EnableWindow(button, enabled);
    }
}

void CoderWindow::takeFolder(const fs::path& folder) {
    folder_ = folder;
    // From here on the hint is made with an empty file name.
    file_.clear();
    showFolder();
}

// Text1's hint names the folder; a long one loses its middle, not its end,
// and the hint's start stays whole where it fits.
void CoderWindow::showFolder() {
    // wideText expects UTF-8, which u8string gives; its char8_t units are copied into a plain
    // string for folderHintStart.
    const std::u8string file = file_.u8string();
    const std::wstring start = wideText(form::folderHintStart(std::string(file.begin(), file.end()),
                                                              marrowby::holdsAnySource(folder_)));
    // Kept uncut for the tooltip, while the box shows the shortened form.
    hint_ = start + folder_.wstring();
    // With 300 pixels of room and a start of 120, the folder name is cut to 180. A start of 300 or
    // more leaves it none, so the whole hint is cut in its middle instead.
    const int width = statusTextWidth();
    const int startWidth = textWidth(statusBox_, controlFont_, start);
    const std::wstring shown =
        startWidth < width
            ? start + elideMiddle(statusBox_, controlFont_, folder_.wstring(), width - startWidth)
            : elideMiddle(statusBox_, controlFont_, hint_, width);
    ::SendMessageW(statusBox_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(shown.c_str()));
    updateToolTip();
}

int CoderWindow::statusTextWidth() const {
    RECT text{};
    ::SendMessageW(statusBox_, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    // The edit control's formatting rectangle leaves out the border, so this is the room that text
    // really has.
    return text.right - text.left;
}

void CoderWindow::updateToolTip() {
    const int length = ::GetWindowTextLengthW(statusBox_);
    // One character more than the length, for the terminator that GetWindowTextW writes; the
    // resize below drops it again.
    std::wstring shown(static_cast<std::size_t>(length) + 1, L'\0');
    ::GetWindowTextW(statusBox_, shown.data(), length + 1);
    shown.resize(static_cast<std::size_t>(length));
    // An empty box displays the hint, so the hint is what is measured, in its full form.
    if (shown.empty()) shown = hint_;
    const bool fits = textWidth(statusBox_, controlFont_, shown) <= statusTextWidth();
    // A tooltip with empty text does not appear, which is how it stays away when the box already
    // shows everything.
    toolTipText_ = fits ? std::wstring() : shown;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(statusBox_);
    tool.lpszText = toolTipText_.data();
    ::SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void CoderWindow::chooseFolder() {
    if (isCoding()) return;
    Released<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&dialog.pointer)))) {
        return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.pointer->GetOptions(&options);
    // Adds to the dialogue's default options. FOS_FORCEFILESYSTEM limits the choice to items with
    // a file system path, which GetDisplayName asks for below.
    dialog.pointer->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog.pointer->SetTitle(wideText(form::kFolderChooserTitle).c_str());
    Released<IShellItem> start;
    // Opens at the current folder; if that cannot be resolved, for example when it no longer
    // exists, the dialogue picks its own starting place.
    if (SUCCEEDED(::SHCreateItemFromParsingName(folder_.c_str(), nullptr,
                                                IID_PPV_ARGS(&start.pointer)))) {
        dialog.pointer->SetFolder(start.pointer);
    }
    if (FAILED(dialog.pointer->Show(window_))) return;  // cancelled
    Released<IShellItem> chosen;
    if (FAILED(dialog.pointer->GetResult(&chosen.pointer))) return;
    PWSTR name = nullptr;
    // The shell allocates the name; it is freed only after the path has copied it.
    if (SUCCEEDED(chosen.pointer->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
        takeFolder(fs::path(name));
        ::CoTaskMemFree(name);
    }
}

void CoderWindow::takeDroppedFolder(HDROP drop) {
    // The index 0xFFFFFFFF asks for the number of dropped items. Only a single item is considered,
    // and none during a conversion.
    if (!isCoding() && ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
        // The length leaves out the terminator: "C:\Data" gives 7, so the buffer holds 8
        // characters and is then cut back to 7.
        const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring name(length + 1, L'\0');
        ::DragQueryFileW(drop, 0, name.data(), length + 1);
        name.resize(length);
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        // A dropped file, or a name whose attributes cannot be read, leaves the current folder as
        // it is.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            takeFolder(fs::path(name));
        }
    }
    ::DragFinish(drop);
}

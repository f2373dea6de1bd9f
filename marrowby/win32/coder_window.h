// The coder's one window on Windows: a heading, a button per game and a text
// box that shows the conversion's status texts, drawn with the system's own
// controls.
#pragma once

#include "coder_form.h"
#include "latest_status.h"
#include "record_coder.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// UTF-8 text, as the conversion's status texts and names are, for the
// system's wide-character calls.
std::wstring wideText(std::string_view text);

class CoderWindow {
public:
    // The folder a press codes, until another is dropped on the window or
    // chosen with Ctrl+O; `file`, when given, the file it was found by (its
    // name alone), which the hint names until then.
    explicit CoderWindow(std::filesystem::path folder, std::filesystem::path file = {});
    ~CoderWindow();
    CoderWindow(const CoderWindow&) = delete;
    CoderWindow& operator=(const CoderWindow&) = delete;

    // Makes and shows the window; false when the system refused.
    bool show(int showCommand);
    // Runs the window's messages until it is closed; returns the exit status.
    int run();
    // After the window has closed: waits up to `grace` for a stopped
    // conversion to end; false if it still runs (a source stalled in a read).
    bool waitForCoding(std::chrono::milliseconds grace);

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void createControls();
    void describeControls();
    void forgetDescriptions();
    // The heading's and the controls' fonts at the window's DPI; the ones before
    // are the caller's to delete.
    void makeFonts();
    // Places the window's client area and every control at the window's DPI.
    void layOutControls();
    void placeWindow();

    // Each game's button with the form's description of it.
    std::array<std::pair<HWND, const marrowby::form::GameButton*>, 3> gameButtons() const;
    bool isCoding() const { return worker_.joinable(); }
    void startCoding(const marrowby::CoderProfile& profile);
    void finishCoding();
    void showLatestStatus();
    void showStatus(const std::wstring& text);
    void setButtonsEnabled(bool enabled);

    // The folder a press codes from now on. Its callers, the folder chooser
    // and a drop, take none while a conversion runs: the chooser does not
    // open then, and while it is open the window takes no press.
    void takeFolder(const std::filesystem::path& folder);
    void showFolder();
    void chooseFolder();
    void takeDroppedFolder(HDROP drop);
    void updateToolTip();
    int statusTextWidth() const;

    std::filesystem::path folder_;
    std::filesystem::path file_;          // the file folder_ was found by, if any
    std::filesystem::path codingFolder_;  // folder_ as the running conversion found it
    std::wstring hint_;                   // Text1's hint in full, before any eliding
    std::wstring toolTipText_;            // the tooltip keeps a pointer to it

    HWND window_ = nullptr;          // Form1
    HWND heading_ = nullptr;         // Label1
    HWND morvale2Button_ = nullptr;  // Command1
    HWND quendricButton_ = nullptr;  // Command2
    HWND jessamarButton_ = nullptr;  // Command3
    HWND statusName_ = nullptr;      // the status box's name for screen readers, never shown
    HWND statusBox_ = nullptr;       // Text1
    HWND toolTip_ = nullptr;
    HFONT headingFont_ = nullptr;
    HFONT controlFont_ = nullptr;
    HACCEL shortcuts_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    HWND focusBeforeCoding_ = nullptr;
    HWND focusWhileInactive_ = nullptr;

    std::thread worker_;
    std::future<void> workerDone_;
    std::stop_source stop_;
    marrowby::LatestStatus latest_;
};

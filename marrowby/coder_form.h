// Marrowby's one form as both windows draw it: where each control stands,
// what it says, what a screen reader is told of it and which game each
// button codes. The Qt and the Win32 window take it from here and only draw
// it with their toolkit.
#pragma once

#include "record_coder.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace marrowby::form {

inline constexpr int kTwipsPerInch = 1440;

// A box in twips (1/1440 inch): the form's on the screen, each control's in
// the form's client area.
struct Box {
    int left, top, width, height;
};

// A size or position in twips as pixels at `dpi`, rounded to the nearest.
int twipsToPixels(int twips, double dpi);

// One control: the name that tests and the accessibility tree know it by,
// its caption (empty for none) and its box.
struct Control {
    std::string_view objectName;
    std::string_view text;
    Box box;
};

struct GameButton {
    Control control;
    const CoderProfile* profile;  // the game a press codes
};

inline constexpr Control kForm{"Form1", "Skarnveld File Coder", {2745, 1695, 4815, 2370}};
inline constexpr Control kHeading{"Label1", "Code files for", {1560, 120, 1695, 375}};
inline constexpr std::string_view kHeadingFontFace = "MS Sans Serif";
inline constexpr int kHeadingTenthsOfPoint = 135;
inline constexpr GameButton kMorvale2Button{{"Command1", "Morvale 2", {240, 840, 1215, 495}},
                                            &kMorvale2Profile};
inline constexpr GameButton kQuendricButton{{"Command2", "Quendric", {1800, 840, 1215, 495}},
                                            &kQuendricProfile};
inline constexpr GameButton kJessamarButton{{"Command3", "Jessamar", {3360, 840, 1215, 495}},
                                            &kJessamarProfile};
// The status texts; while it is empty its hint names the folder a press codes.
inline constexpr Control kStatusBox{"Text1", "", {240, 1920, 4335, 285}};

// The buttons in the order Tab goes through them, the status box after them.
inline constexpr std::array<const GameButton*, 3> kGameButtons{&kMorvale2Button, &kQuendricButton,
                                                               &kJessamarButton};

// What a screen reader is told: a button's name reads the heading and the
// game together (the Qt window gives it; a Win32 button is named by its
// caption); each control's description says what it does.
std::string accessibleName(const GameButton& button);
std::string accessibleDescription(const GameButton& button);
inline constexpr std::string_view kStatusBoxName = "Status";
inline constexpr std::string_view kStatusBoxDescription =
    "The records coded so far, then the summary; while empty, the folder a press codes";

// The status box's hint starts so, the folder's name after it.
inline constexpr std::string_view kFolderHintStart = "Folder: ";
// How the hint starts, the folder's name after it: "Folder: "; "Folder of
// FILE: " when the folder is the one holding a file the program was given
// in its place (`file`, its name alone as shown, UTF-8; else empty); and
// "Folder without source files: " (or "Folder of FILE, without source
// files: ") when it holds none of the set. A long name is cut, not this.
std::string folderHintStart(std::string_view file, bool holdsSources);
// The title of the folder chooser that Ctrl+O opens.
inline constexpr std::string_view kFolderChooserTitle = "Folder to code";

// How often a running conversion's latest status text is shown: often
// enough to follow the count by eye, seldom enough to cost nothing.
inline constexpr std::chrono::milliseconds kStatusInterval{40};

}  // namespace marrowby::form

/*
 * Turns the form's twip measures into pixels and puts together the texts for screen readers and
 * the status box's hint, from the header's constants and a button's profile.
 */
#include "coder_form.h"

#include <cmath>

namespace marrowby::form {

int twipsToPixels(int twips, double dpi) {
    // Rounds where a plain cast would truncate: 2745 twips at 120 dpi give 228.75, so 229 pixels.
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

std::string accessibleName(const GameButton& button) {
    return std::string(kHeading.text) + " " + std::string(button.profile->gameName);
}

std::string accessibleDescription(const GameButton& button) {
    return "Writes the " + std::string(button.profile->gameName) + " record files, " +
           std::to_string(button.profile->recordWidth) +
           " characters a record, from the source files in the folder shown in the status box";
}

std::string folderHintStart(std::string_view file, bool holdsSources) {
    std::string start = "Folder";
    if (!file.empty()) {
        start += " of ";
        start += file;
        if (!holdsSources) start += ",";
    }
    if (!holdsSources) start += " without source files";
    start += ": ";
    return start;
}

}  // namespace marrowby::form

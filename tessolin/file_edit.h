// Tessolin's edit: an enciphered file deciphered into a private folder, the
// user's own editor run on that plain copy, and the copy enciphered back
// into the file through the file layer, only when the edit changed it and
// no other program changed the file meanwhile.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tessolin {

// Edits `file` (which need not exist yet) for `game`, or, with `game` 0,
// for the game an existing file is identified as enciphered for. Unless
// `force`, the file is checked before any editor opens as the options check
// an input to decipher, and refused in their words. Says on `err` what kept
// it from ending well, each message starting with "tessolin: ", and
// returns the run's status: 0 when the file holds the edit or was left
// untouched as the edit changed nothing, 1 otherwise, the file untouched
// and, where the user's work would be lost, the copy kept and named. A
// stop signal ends the process by that signal.
[[nodiscard]] int editFile(std::int32_t game, bool force, const std::string& file,
                           std::ostream& err);

// Puts back the edit that a session left in `folder` (empty: the one edit
// left, if there is one): its copy enciphered into its file with the game
// the session recorded, as an edit that ended is put in place, and the
// folder removed. Unless `force`, refused when the file is no longer as it
// was when the edit began; the copy is then kept. Returns the run's status
// as editFile() does.
[[nodiscard]] int resumeEdit(const std::string& folder, bool force, std::ostream& err);

}  // namespace tessolin

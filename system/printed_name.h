// Names as the programs print them: a name another user chose (a file
// beside the user's, a folder left in /tmp) may hold control characters that
// a terminal would take as commands (ESC [ 2 J clears it). Such a name is
// printed in the shell's quoting, as coreutils' shell-escape style prints
// it: the printable parts between single quotes, each control character
// and each byte that is no UTF-8 as $'\n' or $'\033', so that what is shown
// can be pasted back as the name. A name with none of these is printed as it
// is. Pure functions, for both programs and on every system.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Whether the name holds a control character (C0, DEL, C1) or a byte that
// is not part of a UTF-8 character.
bool needsEscapes(std::string_view name);

// The name as it is, or in the shell's quoting where it needs escapes.
std::string printedName(std::string_view name);

// The name between single quotes ('out.dat'), or in the shell's quoting
// where it needs escapes (which quotes it already).
std::string quotedName(std::string_view name);

}  // namespace sys

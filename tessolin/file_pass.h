// One pass of the cipher from an input file to an output file through the
// file layer, with its failures said on the error stream: what the dialogue
// and the command line's options both run once they know the files.
#pragma once

#include "cipher_pass.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tessolin {

struct PassFiles {
    std::string input;            // the input file's name, unless standardInput
    std::string output;           // the output file's name, unless standardOutput
    bool standardInput = false;   // read the text from standard input
    bool standardOutput = false;  // write the text to standard output
    // The dialogue reads its answers from standard input: a named input
    // that is that stream is refused.
    bool answersOnStandardInput = false;
    // The dialogue's own words before a file that could not be opened.
    bool sayCouldNotOpen = false;
};

// Runs one whole pass for `game`. Returns false after reporting, on `err`, a
// file that could not be opened, read or written, or one that writing the
// output left beside it and could not remove, even with the new content in
// place (each message starts with "tessolin: "); the run then ends with
// status 1. A stop signal during the pass ends the process by that signal,
// the output file as it was before (a file left beside it is still named).
[[nodiscard]] bool passFiles(CipherDirection direction, std::int32_t game, const PassFiles& files,
                             std::ostream& err);

}  // namespace tessolin

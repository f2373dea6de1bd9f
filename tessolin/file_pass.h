// One pass of the cipher from an input file to an output file through the
// file layer, with its failures said on the error stream: what the dialogue
// and the command line's options both run once they know the files.
#pragma once

#include "cipher_pass.h"
#include "file_io.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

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
    // The options' checks of the input, from its identification (the
    // dialogue makes none: there the game is the user's word). The guard
    // refuses to decipher for one game what looks enciphered for another
    // or plain, and to encipher what looks enciphered already; a file not
    // recognised is never refused.
    bool guard = false;
    // -g auto: decipher with the game the input looks enciphered for, and
    // refuse an input not recognised as enciphered. `game` is not used;
    // the game found is put in `gameFound` when it is given.
    bool identifyGame = false;
    std::int32_t* gameFound = nullptr;
    // Asked once the new content is whole, before it takes the output's
    // place: false keeps the old output, and the pass ends without a word
    // of its own (the caller says why).
    std::function<bool()> beforeCommit;
    // Where the output's bytes go instead of a file opened by its name,
    // which then only names it in messages: written as they come, with no
    // temporary, no commit and no sync (a private plain copy's, whose
    // file the caller made and holds). 0 or the error of each write.
    std::function<sys::ErrorCode(std::string_view)> writeOutput;
    // The edit's words: the refusals say what edit would do ("--force edits
    // it anyway"), and a failure after the output took its place says "the
    // edit is in place".
    bool editWords = false;
    // The output's lines end as the system's text files' do
    // (sys::kTextLineEnd) rather than in CR LF.
    bool systemLineEnds = false;
    // Told, when given, whether the new content took the output's place,
    // whatever failed after.
    bool* newContentInPlace = nullptr;
};

// Runs one whole pass for `game`. Returns false after reporting, on `err`, a
// file that could not be opened, read or written, an input that the checks
// refuse, or a file that writing the output left beside it and could not
// remove (each message starts with "tessolin: "); the run then ends with
// status 1, and no output has been made, but where a file left beside it
// is named, the new content may be in place. A stop signal during the pass
// ends the process by that signal, the output file as it was before (a
// file left beside it is still named). With a check, the input's first
// bytes (kIdentifySampleSize) are read first, kept and then passed on, so
// that the input is read once: from a pipe too.
[[nodiscard]] bool passFiles(CipherDirection direction, std::int32_t game, const PassFiles& files,
                             std::ostream& err);

// The same under the caller's watch, which goes on after the pass: a stop
// signal makes it return false, saying nothing, with the watch's signal
// set; what to do then is the caller's.
[[nodiscard]] bool passFiles(CipherDirection direction, std::int32_t game, const PassFiles& files,
                             std::ostream& err, const sys::InterruptWatch& watch);

// For each of `names` ("-" for standard input), one line on `out`, "NAME:
// VERDICT", from the file's first bytes (kIdentifySampleSize). Returns
// false when a file could not be opened or read, after saying so on `err`
// and going on with the next.
[[nodiscard]] bool identifyFiles(const std::vector<std::string>& names, std::ostream& out,
                                 std::ostream& err);

// The pass over an open input, to `write`, as passFiles reads it: a line
// too long for the pass's buffer is read again from a plain file, and set
// aside in a scratch file from anything else.
StreamResult cipherInput(CipherDirection direction, std::int32_t game, sys::InputFile& input,
                         const ByteWriter& write, const sys::StopCheck& stop);

}  // namespace tessolin

// The file-name answers typed on a terminal: read with line editing, and
// Tab completing the name from the files of the folder it names.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessolin {

// What Tab does to a partly typed name: the characters to add, and, when
// the name could go on in several ways and none can be added, the names it
// could go on to (to be shown).
struct NameCompletion {
    std::string insert;
    std::vector<std::string> candidates;
};

// The completion of `typed` (a name relative to the current folder, or a
// path) from the entries of the folder it names. A folder's name completes
// with a "/" after it; nothing else is added after a name, since a space
// would belong to it. Names starting with a dot are offered only when the
// typed part starts with one.
NameCompletion completeFileName(const std::string& typed);

// Reads the answers' lines on the terminal with line editing. Made only
// when standard input and output are a terminal.
class TerminalLineReader {
public:
    // A reader, or null when the line editing library cannot be loaded or
    // set up (the answers are then read as plain lines).
    static std::unique_ptr<TerminalLineReader> open();
    ~TerminalLineReader();
    TerminalLineReader(const TerminalLineReader&) = delete;
    TerminalLineReader& operator=(const TerminalLineReader&) = delete;

    // One line as typed, its end not stored; false at the end of the input
    // (Ctrl-D on an empty line).
    bool readLine(std::string& line);

private:
    TerminalLineReader();
    struct Editor;
    std::unique_ptr<Editor> editor_;
};

}  // namespace tessolin

#include "console_input.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <histedit.h>

namespace tessolin {

NameCompletion completeFileName(const std::string& typed) {
    namespace fs = std::filesystem;
    const std::size_t slash = typed.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : typed.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? typed : typed.substr(slash + 1);
    const bool showHidden = !start.empty() && start.front() == '.';

    std::vector<std::string> names;  // folders with a "/" after them
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.compare(0, start.size(), start) != 0) continue;
        if (name.front() == '.' && !showHidden) continue;
        std::error_code ignored;
        if (entry->is_directory(ignored)) name += '/';
        names.push_back(std::move(name));
    }
    if (names.empty()) return {};
    std::sort(names.begin(), names.end());

    // What every name has after the typed part.
    std::size_t common = names.front().size();
    for (const std::string& name : names) {
        const auto differ =
            std::mismatch(names.front().begin(),
                          names.front().begin() +
                              static_cast<std::ptrdiff_t>(std::min(common, name.size())),
                          name.begin());
        common = static_cast<std::size_t>(differ.first - names.front().begin());
    }
    NameCompletion completion;
    completion.insert = names.front().substr(start.size(), common - start.size());
    if (completion.insert.empty() && names.size() > 1) completion.candidates = std::move(names);
    return completion;
}

struct TerminalLineReader::Editor {
    EditLine* line = nullptr;
};

namespace {

// The program prints each prompt on its own line; the answer is typed on
// the line after it, with no prompt of the editor's own.
const char* noPrompt(EditLine*) { return ""; }

unsigned char completeOnTab(EditLine* editor, int) {
    const LineInfo* line = el_line(editor);
    const NameCompletion completion = completeFileName(
        std::string(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer)));
    if (!completion.insert.empty()) {
        return el_insertstr(editor, completion.insert.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (completion.candidates.empty()) return CC_REFRESH_BEEP;
    FILE* out = nullptr;
    if (el_get(editor, EL_GETFP, 1, &out) != 0 || out == nullptr) return CC_ERROR;
    const char* separator = "\n";
    for (const std::string& name : completion.candidates) {
        std::fprintf(out, "%s%s", separator, name.c_str());
        separator = "  ";
    }
    std::fputc('\n', out);
    return CC_REDISPLAY;
}

}  // namespace

TerminalLineReader::TerminalLineReader() : editor_(std::make_unique<Editor>()) {
    // Typed names in the user's character set, not only ASCII.
    std::setlocale(LC_CTYPE, "");
    editor_->line = el_init("tessolin", stdin, stdout, stderr);
    el_set(editor_->line, EL_EDITOR, "emacs");
    // Ctrl-C and the like put the terminal back before they act as ever.
    el_set(editor_->line, EL_SIGNAL, 1);
    el_set(editor_->line, EL_PROMPT, noPrompt);
    // The wide forms, which keep these constant strings as they are (the
    // narrow ones make copies that are never freed).
    el_wset(editor_->line, EL_ADDFN, L"tessolin-complete", L"Complete a file name", completeOnTab);
    el_wset(editor_->line, EL_BIND, L"^I", L"tessolin-complete", nullptr);
}

TerminalLineReader::~TerminalLineReader() { el_end(editor_->line); }

bool TerminalLineReader::readLine(std::string& line) {
    int count = 0;
    const char* text = el_gets(editor_->line, &count);
    if (text == nullptr || count <= 0) return false;
    line.assign(text, static_cast<std::size_t>(count));
    if (line.back() == '\n') line.pop_back();
    std::erase(line, '\r');
    return true;
}

}  // namespace tessolin

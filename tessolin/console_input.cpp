#include "console_input.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>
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

namespace {

// libedit is loaded when a terminal is to be read, not at the start: a run
// that reads no answers on a terminal (a filter, piped answers) maps four
// libraries fewer. The functions used, from the library once loaded.
struct EditFunctions {
    EditLine* (*init)(const char*, FILE*, FILE*, FILE*);
    void (*end)(EditLine*);
    int (*set)(EditLine*, int, ...);
    int (*wset)(EditLine*, int, ...);
    int (*get)(EditLine*, int, ...);
    const char* (*gets)(EditLine*, int*);
    const LineInfo* (*line)(EditLine*);
    int (*insertstr)(EditLine*, const char*);
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The functions, or null when the library or one of them is missing. The
// library stays loaded to the end of the process.
const EditFunctions* editFunctions() {
    static const EditFunctions* const loaded = []() -> const EditFunctions* {
        void* library = ::dlopen(TESSOLIN_LIBEDIT, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static EditFunctions functions;
        if (find(library, "el_init", functions.init) && find(library, "el_end", functions.end) &&
            find(library, "el_set", functions.set) && find(library, "el_wset", functions.wset) &&
            find(library, "el_get", functions.get) && find(library, "el_gets", functions.gets) &&
            find(library, "el_line", functions.line) &&
            find(library, "el_insertstr", functions.insertstr)) {
            return &functions;
        }
        ::dlclose(library);
        return nullptr;
    }();
    return loaded;
}

}  // namespace

struct TerminalLineReader::Editor {
    const EditFunctions* el = nullptr;
    EditLine* line = nullptr;
};

namespace {

// The program prints each prompt on its own line; the answer is typed on
// the line after it, with no prompt of the editor's own.
const char* noPrompt(EditLine*) { return ""; }

unsigned char completeOnTab(EditLine* editor, int) {
    // Called only by an editor that the loaded functions made.
    const EditFunctions& el = *editFunctions();
    const LineInfo* line = el.line(editor);
    const NameCompletion completion = completeFileName(
        std::string(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer)));
    if (!completion.insert.empty()) {
        return el.insertstr(editor, completion.insert.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (completion.candidates.empty()) return CC_REFRESH_BEEP;
    FILE* out = nullptr;
    if (el.get(editor, EL_GETFP, 1, &out) != 0 || out == nullptr) return CC_ERROR;
    const char* separator = "\n";
    for (const std::string& name : completion.candidates) {
        std::fprintf(out, "%s%s", separator, name.c_str());
        separator = "  ";
    }
    std::fputc('\n', out);
    return CC_REDISPLAY;
}

}  // namespace

std::unique_ptr<TerminalLineReader> TerminalLineReader::open() {
    const EditFunctions* el = editFunctions();
    if (el == nullptr) return nullptr;
    // Typed names in the user's character set, not only ASCII.
    std::setlocale(LC_CTYPE, "");
    EditLine* line = el->init("tessolin", stdin, stdout, stderr);
    if (line == nullptr) return nullptr;
    std::unique_ptr<TerminalLineReader> reader(new TerminalLineReader);
    reader->editor_->el = el;
    reader->editor_->line = line;
    el->set(line, EL_EDITOR, "emacs");
    // Ctrl-C and the like put the terminal back before they act as ever.
    el->set(line, EL_SIGNAL, 1);
    el->set(line, EL_PROMPT, noPrompt);
    // The wide forms, which keep these constant strings as they are (the
    // narrow ones make copies that are never freed).
    el->wset(line, EL_ADDFN, L"tessolin-complete", L"Complete a file name", completeOnTab);
    el->wset(line, EL_BIND, L"^I", L"tessolin-complete", nullptr);
    return reader;
}

TerminalLineReader::TerminalLineReader() : editor_(std::make_unique<Editor>()) {}

TerminalLineReader::~TerminalLineReader() {
    if (editor_->line != nullptr) editor_->el->end(editor_->line);
}

bool TerminalLineReader::readLine(std::string& line) {
    int count = 0;
    const char* text = editor_->el->gets(editor_->line, &count);
    if (text == nullptr || count <= 0) return false;
    line.assign(text, static_cast<std::size_t>(count));
    if (line.back() == '\n') line.pop_back();
    std::erase(line, '\r');
    return true;
}

}  // namespace tessolin

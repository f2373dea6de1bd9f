// Tessolin: enciphers or deciphers a Skarnveld data file, asking on the
// console for the files, the function and the game, or told by options.
#include "command_line.h"
#include "console_dialogue.h"
#include "file_edit.h"
#include "file_io.h"
#include "file_pass.h"
#include "session.h"

#ifdef TESSOLIN_LINE_EDITING
#include "console_input.h"
#endif

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The help text is three constants, printed as kHelpStart, kEditHelp, kHelpEnd. The preprocessor
// picks the platform's lines before the compiler joins neighbouring literals, so an #ifdef may
// stand between two pieces of one string. This part ends with an empty line, which sets the edit
// section apart from the options.
constexpr std::string_view kHelpStart =
    "Usage: tessolin (-e | -d) -g GAME [--force] [INPUT [OUTPUT]]\n"
    "   or: tessolin edit [-g GAME [--force]] FILE\n"
    "   or: tessolin edit --resume [--force] [FOLDER]\n"
#ifdef _WIN32
    "   or: tessolin FILE\n"
#endif
    "   or: tessolin --identify [FILE...]\n"
    "   or: tessolin\n"
    "   or: tessolin --help | --version\n"
    "Enciphers or deciphers a Skarnveld data file line by line.\n"
    "\n"
    "With options, it reads INPUT and writes OUTPUT (its lines end in CR LF);\n"
    "either one left out, or -, is the standard input or output:\n"
    "  -e, --encrypt    encipher\n"
    "  -d, --decrypt    decipher\n"
    "  -g, --game GAME  the game: 1 Quendric, 2 Morvale II, 3 Jessamar,\n"
    "                   or quendric, morvale2, jessamar (any case); with -d\n"
    "                   and with edit, auto: the game the input looks\n"
    "                   enciphered for\n"
    "  --force          no check of the input first\n"
    "Unless forced, it first reads the input's first 64 KiB and refuses (status 1,\n"
    "nothing written) a pass that would make garbage:\n"
    "  tessolin: 'NAME' looks enciphered for Jessamar, not for Morvale II (--force deciphers it "
    "anyway)\n"
    "  tessolin: 'NAME' looks like plain text, not enciphered for Morvale II (--force deciphers it "
    "anyway)\n"
    "  tessolin: 'NAME' looks enciphered for Jessamar already (--force enciphers it anyway)\n"
    "and, with -g auto, an input it does not recognise as enciphered:\n"
    "  tessolin: 'NAME' looks like plain text, not enciphered (-g GAME --force deciphers it "
    "anyway)\n"
    "  tessolin: 'NAME' could be plain text or enciphered for Quendric (-g GAME deciphers it)\n"
    "  tessolin: 'NAME' is too short to tell which game it is enciphered for (-g GAME deciphers "
    "it)\n"
    "  tessolin: 'NAME' does not look like text (-g GAME deciphers it)\n"
    "  tessolin: 'NAME' has too few distinct characters to tell which game it is "
    "enciphered for (-g GAME deciphers it)\n"
    "  tessolin: 'NAME' looks rotated as no game rotates it, perhaps enciphered twice "
    "(-g GAME deciphers it)\n"
    "  tessolin: 'NAME' has a line longer than the 64 KiB read to tell which game it is "
    "enciphered for (-g GAME deciphers it)\n"
    "Otherwise an input it does not recognise is never refused.\n"
    "\n"
    "  --identify       say of each FILE (none, or -: the standard input) which it\n"
    "                   looks like: NAME: plain text, enciphered for Quendric,\n"
    "                   enciphered for Morvale II, enciphered for Jessamar or not\n"
    "                   recognised, perhaps with the reason in parentheses; a\n"
    "                   NAME with a backslash or a control character is written\n"
    "                   escaped, after a backslash that starts the line\n"
    "\n";

// What `tessolin edit --help` shows, after its usage lines; --help shows it
// too, in its place.
constexpr std::string_view kEditHelp =
    "edit deciphers FILE into a folder that only you may enter, opens the plain\n"
#ifdef _WIN32
    "copy in your editor (%VISUAL% on a console, else %EDITOR%, else notepad.exe)\n"
    "and waits for it. The copy's lines end in CR LF, as Windows' text files' do.\n"
#else
    "copy in your editor (VISUAL on a terminal, else EDITOR, else editor, else vi)\n"
    "and waits for it. The copy's lines end in LF, as the system's text files' do.\n"
#endif
    "When the editor ends well and changed the copy, the copy is enciphered back\n"
    "into FILE, whole, its lines in CR LF; an unchanged copy leaves FILE untouched,\n"
    "and a FILE that is not there yet is made only if something was saved. The\n"
    "copy and its folder are removed, unless they hold an edit that was not put\n"
    "in place. An editor that fails (a status other than 0, or a signal, Ctrl-C\n"
    "included) abandons the edit: FILE stays as it was, the copy goes, status 1.\n"
#ifdef _WIN32
    "The editor runs in a job of its own. Meanwhile Ctrl+C is the editor's; the\n"
    "console's closing ends the editor and all it started, and FILE stays.\n"
#else
    "The editor runs as a job of its own, as a shell runs one: on a terminal\n"
    "Ctrl-C, Ctrl-\\ and Ctrl-Z are the editor's (Ctrl-Z stops tessolin with it).\n"
    "A signal that would end tessolin (SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1,\n"
    "SIGALRM, ...) ends the editor's whole job, and tessolin ends by it.\n"
#endif
    "Either way FILE stays as it was, and a copy the editor changed is kept and\n"
    "named, on standard error and in the folder's record.\n"
    "An editor that returns within a second and leaves the copy unwritten has\n"
    "handed it to a window of its own: FILE stays, nothing plain is left.\n"
    "Without -g, or with -g auto, the game is the one FILE looks enciphered for,\n"
    "and FILE is refused in the words of -d -g auto above, saying \"edits\" for\n"
    "\"deciphers\"; with -g GAME, unless --force, FILE is checked as -d checks an\n"
    "input. Either way before any editor opens. A FILE that is not there yet needs\n"
    "-g GAME.\n"
    "Each edit first names the folder of each edit that was left (tessolin ended\n"
    "by kill -9, or the edit kept on purpose) with its FILE, when and why, but not\n"
    "one whose editor still runs, and warns when another session edits FILE too\n"
    "(the later save is then kept):\n"
    "  --resume [FOLDER]  put the edit left in FOLDER (without one, the one edit\n"
    "                   left) back into its FILE, enciphered for the game the\n"
    "                   edit recorded, and remove the folder; refused, the edit\n"
    "                   kept, when FILE changed since the edit began, unless\n"
    "                   --force\n"
    "edit says, as the case may be:\n"
    "  tessolin: 'FILE' is unchanged\n"
    "  tessolin: nothing was saved, so 'FILE' is not made\n"
    "  tessolin: the editor returned at once; an editor that opens a window of its\n"
    "    own needs its wait option (code --wait, subl -w, gedit -s)\n"
    "  tessolin: the editor 'EDITOR' ended with status N; 'FILE' is left as it was\n"
#ifndef _WIN32
    "  tessolin: the editor 'EDITOR' was ended by signal N; 'FILE' is left as it was\n"
#endif
    "  tessolin: cannot start the editor 'EDITOR': REASON; 'FILE' is left as it was\n"
    "  tessolin: cannot wait for the editor 'EDITOR': REASON; the edit is kept in 'COPY'\n"
    "  tessolin: the editor left no file 'COPY'; 'FILE' is left as it was\n"
    "  tessolin: 'FILE' was changed by another program during the edit; the edit is kept in "
    "'COPY'\n"
    "  tessolin: tessolin was ended by signal N while the editor ran; the edit is kept in "
    "'COPY'\n"
    "  tessolin: the edit is kept in 'COPY'\n"
    "    (after the reason it could not be put in place)\n"
    "  tessolin: ...; the edit is in place\n"
    "    (after what failed once the edit had taken FILE's place: status 1)\n"
    "  tessolin: 'FILE' is being edited in another session too, since TIME; the first\n"
    "    to save puts its edit in place, and the other's edit is kept\n"
    "  tessolin: the edit of 'FILE' begun TIME did not end; its plain copy is in\n"
    "    'FOLDER' (tessolin edit --resume 'FOLDER' puts it back)\n"
    "  tessolin: the edit of 'FILE' begun TIME was kept TIME (WHY); its plain copy is\n"
    "    in 'FOLDER' (tessolin edit --resume 'FOLDER' puts it back)\n"
    "  tessolin: an edit that did not end left its plain copy in 'FOLDER'\n"
    "  tessolin: cannot make a private folder in 'FOLDER': REASON\n"
    "  tessolin: cannot make 'COPY': REASON\n"
    "  tessolin: cannot remove the plain copy's folder 'FOLDER': REASON\n"
    "  tessolin: 'FILE' is not there yet, so there is nothing to tell its game by (-g GAME "
    "makes it)\n"
    "edit --resume says, besides:\n"
    "  tessolin: 'FILE' was changed since the edit began; the edit is kept in 'COPY'\n"
    "    (tessolin edit --resume --force 'FOLDER' puts it in place all the same)\n"
    "  tessolin: no edit was left to put back\n"
    "  tessolin: more than one edit was left: name the FOLDER to put back\n"
    "  tessolin: cannot put back the edit in 'FOLDER': REASON\n"
    "  tessolin: 'FOLDER' holds no record of its edit: tessolin -e -g GAME COPY FILE puts\n"
    "    a copy back by hand\n"
#ifdef _WIN32
    "A batch file as the editor (.cmd, .bat) is given no name with a % or a \", for\n"
    "which REASON is: A batch file's arguments cannot hold '%' or '\"', which cmd\n"
    "would read as its own\n"
#endif
    ;

// These repeat the two edit lines of kHelpStart, the first with "Usage:" in place of "or:", so a
// change to the syntax of edit has to be made in both places.
constexpr std::string_view kEditUsageLines =
    "Usage: tessolin edit [-g GAME [--force]] FILE\n"
    "   or: tessolin edit --resume [--force] [FOLDER]\n";

// Opens with a line feed because kEditHelp ends without an empty line. The text goes out through
// operator<<, not printf, so the % signs in the cmd examples stand for themselves and are not
// doubled.
constexpr std::string_view kHelpEnd =
    "\n"
    "Started without arguments, it asks on the console, one answer a line, for:\n"
    "  the name of the input data file,\n"
    "  the name to give the output file,\n"
    "  the function: 1 encrypt, 2 decrypt,\n"
    "  the game: 1 Quendric, 2 Morvale II, 3 Jessamar.\n"
#ifdef TESSOLIN_LINE_EDITING
    "On a terminal the file names can be edited, and Tab completes them.\n"
#else
    "The answers are typed with the console's own line editing.\n"
#endif
    "An output file is either the old one or the new one whole.\n"
#ifdef _WIN32
    "In a console of its own (started from Explorer) it says \"Press a key to close\n"
    "this window.\" after its last line, and waits for a key.\n"
#endif
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
#ifdef _WIN32
    "A lone FILE (a file dropped on tessolin.exe, or Send To's entry) is\n"
    "tessolin edit FILE.\n"
    "\n"
    "Examples, in cmd (in a batch file, %%f for %f):\n"
    "  tessolin -d -g 2 plain.enc | more\n"
    "  for %f in (*.dat) do tessolin -d -g morvale2 \"%f\" \"plain\\%f\"\n"
    "  tessolin --identify units.dat items.dat\n"
    "  tessolin edit units.dat\n"
#else
    "Examples:\n"
    "  tessolin -d -g 2 < plain.enc | less\n"
    "  for f in *.dat; do tessolin -d -g morvale2 \"$f\" \"plain/$f\" || break; done\n"
    "  tessolin --identify *.dat\n"
    "  tessolin edit units.dat\n"
#endif
    "\n"
    "Exit status: 0 when done, 1 when a file could not be opened, read or\n"
#ifdef _WIN32
    "written, the input was refused or an edit was not put in place, 2 for\n"
    "wrong arguments, 3221225786 (0xC000013A, in cmd -1073741510) when stopped\n"
    "by Ctrl+C, Ctrl+Break or the console's closing.\n"
#else
    "written, the input was refused or an edit was not put in place, 2 for\n"
    "wrong arguments, 128 plus the signal's number when stopped during the\n"
    "pass (130 after Ctrl-C) or the edit (129 after SIGHUP, 143 after SIGTERM).\n"
#endif
#ifdef _WIN32
    "The user's guide: README.txt, beside tessolin.exe (the Start menu's\n"
    "\"User's guide\").\n";
#else
    "The manual: man tessolin\n";
#endif

// Standard output for everything the program says: each flush goes to the
// file layer, and the first failure is kept, so that the end of the run can
// report it (the dialogue itself goes on, as it needs no output).
class CheckedOutput final : public std::streambuf {
public:
    // The put area is the whole array: 4096 characters are stored without a virtual call, and the
    // 4097th calls overflow().
    CheckedOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    // Covers only what has been flushed so far, so finish() flushes std::cout before it asks.
    sys::ErrorCode error() const { return error_; }

protected:
    // Called when the put area is full. sync() empties it, so there is room for `c` afterwards.
    // After a failed write the eof returned here makes the stream set its badbit, and later
    // formatted output is dropped.
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        // An eof argument asks for a flush alone and carries no character to store.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            // The character was stored directly at pptr(), so the pointer has to be moved past it,
            // or the next character would overwrite it.
            pbump(1);
        }
        // not_eof() maps an eof argument to some other value, so that a successful flush is not
        // taken for a failure.
        return traits_type::not_eof(c);
    }
    // Empties the buffer whether or not the write succeeds: bytes that could not be written are
    // dropped, not tried again, so the buffer cannot stay full.
    int sync() override {
        // Measured before setp(), which moves pptr() back to the start and would make the size 0.
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        // Only the pointers are reset; the bytes stay in buffer_ for the write below.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        // An empty flush makes no write, and after a failure nothing more is written, so no later
        // text follows a gap and error_ keeps the first code.
        if (size > 0 && error_ == 0) {
            error_ = sys::writeStandardOutput({buffer_.data(), size});
        }
        // The failure is sticky: each flush after it reports -1 too, even one with nothing to
        // write.
        return error_ == 0 ? 0 : -1;
    }

private:
    // The stream's put pointers point into this array, so the object must stay where it is while
    // std::cout uses it.
    std::array<char, 4096> buffer_{};
    sys::ErrorCode error_ = 0;
};

// The answers, read through the file layer as text: on a Windows console
// by their characters, from a pipe or a file each line in UTF-8 or else the
// ANSI code page; as UTF-8 bytes either way. A failed read ends the
// answers, as the C library's stream does.
class AnswerInput final : public std::streambuf {
public:
    // A constructor has no result to return, so the outcome of the open is kept for underflow() to
    // look at. Nothing is read until the first answer is wanted.
    AnswerInput() { opened_ = input_.openStandardInput({}, sys::InputOptions{.text = true}); }

protected:
    // Refills the get area with the next block and returns its first character without consuming
    // it, as the streambuf contract asks.
    int_type underflow() override {
        // The standard allows a call while characters are left; reading then would overwrite
        // answers not yet taken.
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // An input that could not be opened looks like one that is empty.
        if (opened_ != 0) return traits_type::eof();
        // The count is signed so that a result below 0 can be told from a length; 0 and below both
        // end the answers.
        const std::ptrdiff_t got = input_.read(buffer_);
        if (got <= 0) return traits_type::eof();
        // The get area begins at its first unread byte, so nothing of the block before is kept and
        // a character cannot be put back across a refill.
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        // to_int_type() goes through unsigned char: a byte 0xFF becomes 255, not -1, which would
        // read as the end of the input.
        return traits_type::to_int_type(*gptr());
    }

private:
    sys::InputFile input_;
    sys::ErrorCode opened_ = 0;
    std::array<char, 4096> buffer_{};
};

// Standard error for the messages, through the file layer (a Windows
// console shows them by their characters): a line at a time, each line
// in one write, whatever pieces it was put together from.
class MessageOutput final : public std::streambuf {
public:
    // Writes what is left, a last line without its line feed included.
    int flushAll() {
        // Unlike sync(), this does not wait for a line feed, so it belongs at the end of the run,
        // when no more pieces of the line can come.
        if (!pending_.empty() && error_ == 0) error_ = sys::writeStandardError(pending_);
        // Cleared after a failure as well, so a second call has nothing to write twice.
        pending_.clear();
        return error_ == 0 ? 0 : -1;
    }

protected:
    // No put area is ever set, so each single character put into the stream arrives here. It is
    // only collected; a write failure shows in sync() or flushAll().
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    // Takes a whole piece of text at once, where the inherited version would call overflow() for
    // each character.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    // std::cerr flushes after each output operation, so this runs in the middle of messages. It
    // writes up to the last line feed and keeps the rest: with "ab\ncd" pending, `end` is 2, three
    // bytes go out and "cd" waits for its line feed.
    int sync() override {
        const std::size_t end = pending_.rfind('\n');
        // No line is complete yet, so nothing is written, but an earlier failure is still
        // reported.
        if (end == std::string::npos) return error_ == 0 ? 0 : -1;
        if (error_ == 0)
            error_ = sys::writeStandardError(std::string_view(pending_).substr(0, end + 1));
        // The lines are removed even when they could not be written; otherwise a broken standard
        // error would make pending_ grow with each message.
        pending_.erase(0, end + 1);
        return error_ == 0 ? 0 : -1;
    }

private:
    std::string pending_;
    sys::ErrorCode error_ = 0;
};

// Ends the run as console tools do: what standard output could not take is
// a failure, said on standard error; a standard error that fails too
// leaves the status to say it.
int finish(CheckedOutput& output, MessageOutput& messages, int status) {
    // Pushes the last block through CheckedOutput::sync(), so that a failure in it is already in
    // output.error() when that is read below.
    std::cout.flush();
    std::cerr.flush();
    // The run's own status goes in and the one to end with comes out, so this has to follow the
    // flush and precede the checks of standard error.
    status = sys::finishStandardOutput("tessolin", output.error(), status);
    // Where std::cerr was not redirected to `messages`, nothing is pending and no error is set, so
    // this changes nothing.
    if (messages.flushAll() != 0) status = 1;
    // Looks at both the C++ stream and the C library's stderr, since a message may have gone
    // through either. A failure here replaces any other status, 2 for wrong arguments included,
    // with 1.
    if (!std::cerr || std::ferror(stderr) != 0) status = 1;
    // A console made for the run (a double-click in Explorer) closes the
    // moment it ends: its last lines are left to be read.
    if (sys::consoleIsOwn()) {
        // Goes past std::cout straight to the file layer. The order on the screen still holds
        // because std::cout was flushed above.
        sys::writeStandardOutput("Press a key to close this window.\n");
        sys::waitForKey();
    }
    return status;
}

// Uses the standard streams by name, so main() must have put its own buffers behind them first.
int runDialogue() {
    tessolin::FileCipher cipher(std::cin, std::cout, std::cerr);
#ifdef TESSOLIN_LINE_EDITING
    // Declared outside the if because the callback below holds a reference to it and is used while
    // cipher.run() goes on.
    std::unique_ptr<tessolin::TerminalLineReader> terminal;
    // With a stream that is no terminal, or when open() gives null, no reader is installed and the
    // dialogue keeps its own way of reading names.
    if (sys::standardStreamsAreTerminal()) terminal = tessolin::TerminalLineReader::open();
    if (terminal != nullptr) {
        // Only the file names go through the terminal reader; the function and the game are not
        // handed to it here.
        cipher.readFileNamesWith(
            [&terminal](std::string& name) { return terminal->readLine(name); });
    }
#endif
    return cipher.run() ? 0 : 1;
}

// The one pass that the options name: no prompt and no closing lines, so
// that standard output carries the text alone when it is the output.
int runOptions(const tessolin::CommandLine& line) {
    tessolin::PassFiles files;
    // A name equal to kStandardStream selects the standard stream by a flag, and the path is then
    // left unset, so that it is not taken for a file of that name.
    files.standardInput = line.input == tessolin::kStandardStream;
    files.standardOutput = line.output == tessolin::kStandardStream;
    if (!files.standardInput) files.input = line.input;
    if (!files.standardOutput) files.output = line.output;
    // The option and the field have opposite senses: --force switches the check of the input off.
    files.guard = !line.force;
    files.identifyGame = line.identifyGame;
    return tessolin::passFiles(line.direction, line.game, files, std::cerr) ? 0 : 1;
}

}  // namespace

// Prepares the streams, parses the arguments and carries out the one action they name. Every path
// returns through finish(), which flushes the output and may turn a success into a failure, so a
// new action has to end the same way.
int main(int argc, char** argv) {
    // Comes before anything is opened: on POSIX systems a new file takes the lowest free
    // descriptor, so with standard output closed a data file could become descriptor 1 and receive
    // the program's text.
    sys::holdClosedStandardStreams();
    // Has to precede all input and output. In text mode the Windows C library writes a line feed
    // as CR LF, so a line already ending in CR LF would end in CR CR LF.
    sys::useBinaryStandardStreams();
    // The buffers are declared before `restore`, and locals are destroyed in reverse order, so the
    // streams are switched back while the buffers still exist.
    CheckedOutput output;
    MessageOutput messages;
#ifdef _WIN32
    AnswerInput answers;
#endif
    // The standard streams outlive main(): they get their own buffers back
    // before these go.
    struct Restore {
        // Holds the buffers that the streams had before. Null in either of the two below means
        // that the stream was not redirected and is left alone.
        std::streambuf* output;
        std::streambuf* messages;
        std::streambuf* answers;
        // Runs after the return value has been computed, so finish() still sees the redirected
        // streams. That order matters also because rdbuf() clears a stream's error state, which
        // finish() examines.
        ~Restore() {
            std::cout.rdbuf(output);
            if (messages != nullptr) std::cerr.rdbuf(messages);
            if (answers != nullptr) std::cin.rdbuf(answers);
        }
    } restore{std::cout.rdbuf(&output), nullptr, nullptr};
#ifdef _WIN32
    // A Windows console is read and written by its characters, which the C
    // library's streams do not do; elsewhere they carry the bytes as they are.
    restore.messages = std::cerr.rdbuf(&messages);
    // rdbuf() installs the new buffer and returns the old one, so each of these assignments both
    // redirects and records what to put back.
    restore.answers = std::cin.rdbuf(&answers);
#endif
    // Kept in a named variable because `args` holds only views into these strings; a temporary
    // would leave them dangling.
    const std::vector<std::string> arguments = sys::commandLineArguments(argc, argv);
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    const tessolin::CommandLine line = tessolin::parseCommandLine(args);
    switch (line.action) {
    case tessolin::CommandLine::Action::dialogue:
        // The action is an argument of finish(), so it has run to its end before finish() flushes
        // and looks for errors. The same holds for the calls below.
        return finish(output, messages, runDialogue());
    case tessolin::CommandLine::Action::help:
        std::cout << kHelpStart << kEditHelp << kHelpEnd << std::flush;
        return finish(output, messages, 0);
    case tessolin::CommandLine::Action::editHelp:
        std::cout << kEditUsageLines << kEditHelp << "The manual: man tessolin\n" << std::flush;
        return finish(output, messages, 0);
    case tessolin::CommandLine::Action::version:
        // Neighbouring literals are joined here, so TESSOLIN_VERSION must be defined as a quoted
        // string or this does not compile.
        std::cout << "tessolin " TESSOLIN_VERSION "\n" << std::flush;
        return finish(output, messages, 0);
    case tessolin::CommandLine::Action::fail:
        std::cerr << line.message << '\n' << std::flush;
        // Status 2 is for wrong arguments alone; files that fail give 1.
        return finish(output, messages, 2);
    case tessolin::CommandLine::Action::identify:
        // identifyFiles() gives a truth value that is turned into a status here, while editFile()
        // and resumeEdit() below have their results passed on as the status itself.
        return finish(output, messages,
                      tessolin::identifyFiles(line.files, std::cout, std::cerr) ? 0 : 1);
    case tessolin::CommandLine::Action::edit:
        return finish(output, messages,
                      tessolin::editFile(line.game, line.force, line.input, std::cerr));
    case tessolin::CommandLine::Action::resume:
        return finish(output, messages, tessolin::resumeEdit(line.input, line.force, std::cerr));
    case tessolin::CommandLine::Action::pass:
        // The only action that leaves the switch; its work is the return below, which also gives
        // main() a return on its last path.
        break;
    }
    return finish(output, messages, runOptions(line));
}

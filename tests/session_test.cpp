// The session layer on its own: the private folder, made for the user
// alone and removed whole, and the folders that sessions left behind told
// from those of sessions still running by their lock, not by a process
// number; the editor chosen and run on a file whose name no shell reads,
// and its end; the rules that wait for it, under doubles of the system's
// primitives; the console that is the program's own. Both systems.
#include "session.h"
#include "session_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sys {
namespace {

namespace fs = std::filesystem;
using detail::SessionCalls;
using test_support::readFile;
using test_support::writeFile;

// Sets an environment variable for as long as it lives, and puts back
// what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name)) saved_ = before;
        set(value);
    }
    ~ScopedVariable() {
        if (saved_) {
            set(*saved_);
        } else {
#ifdef _WIN32
            ::_putenv_s(name_, "");
#else
            ::unsetenv(name_);
#endif
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    void set(const std::string& value) {
#ifdef _WIN32
        ::_putenv_s(name_, value.c_str());
#else
        ::setenv(name_, value.c_str(), 1);
#endif
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Private folders made in a folder of the test's own: the runtime folder on
// Linux, the temporary one (TMP, which GetTempPathW reads first) on Windows.
class PrivateFolderTest : public test_support::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        base_ = dir_ / "run";
        fs::create_directory(base_);
        variable_.emplace(kBaseVariable, base_.string());
    }
    void TearDown() override {
        variable_.reset();
        TempFolderTest::TearDown();
    }

#ifdef _WIN32
    static constexpr const char* kBaseVariable = "TMP";
#else
    static constexpr const char* kBaseVariable = "XDG_RUNTIME_DIR";
#endif
    fs::path base_;
    std::optional<ScopedVariable> variable_;
};

TEST_F(PrivateFolderTest, IsTheUsersAloneAndGoesWhole) {
    const std::string name = "it's $(touch x) ; & y.dat";
#ifndef _WIN32
    // The modes must not depend on the umask of whoever runs the program.
    const mode_t umask = ::umask(0277);
#endif
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    const ErrorCode made = folder.createFile(name);
#ifndef _WIN32
    ::umask(umask);
#endif
    ASSERT_EQ(made, 0);
    const fs::path path = folder.path();
    EXPECT_TRUE(fs::equivalent(path.parent_path(), base_)) << path;
    EXPECT_TRUE(path.filename().string().starts_with("tessolin-")) << path;
    EXPECT_EQ(folder.nameOf(name), (path / name).string());
    EXPECT_EQ(fs::file_size(path / name), 0u);
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(path / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    // What an editor may leave beside the copy: a swap file, a backup that
    // is read-only, a folder of its own, and a link to a folder elsewhere,
    // which goes as a link, its folder untouched.
    writeFile(path / ".y.dat.swp", "swap");
    writeFile(path / "y.dat~", "backup");
    fs::permissions(path / "y.dat~", fs::perms::owner_read);
    fs::create_directories(path / "state" / "deeper");
    writeFile(path / "state" / "deeper" / "undo", "undo");
    fs::create_directory(dir_ / "elsewhere");
    writeFile(dir_ / "elsewhere" / "keep.dat", "kept");
    std::error_code linked;
    fs::create_directory_symlink(dir_ / "elsewhere", path / "link", linked);
    EXPECT_EQ(folder.remove(), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(readFile(dir_ / "elsewhere" / "keep.dat"), "kept");
    EXPECT_TRUE(fs::is_empty(base_));
}

#ifndef _WIN32
// A runtime folder that is not there is passed over for TMPDIR.
TEST_F(PrivateFolderTest, ARuntimeFolderThatIsNotThereIsPassedOver) {
    variable_->set((dir_ / "no such folder").string());
    const ScopedVariable tmpdir("TMPDIR", base_.string());
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    EXPECT_TRUE(fs::equivalent(fs::path(folder.path()).parent_path(), base_));
    EXPECT_EQ(folder.remove(), 0);
}
#else
TEST_F(PrivateFolderTest, ATemporaryFolderThatIsNotThereIsNamed) {
    variable_->set((dir_ / "no such folder").string());
    PrivateFolder folder;
    EXPECT_NE(folder.create("tessolin"), 0);
    EXPECT_EQ(folder.base(), (dir_ / "no such folder").string() + "\\");
}
#endif

TEST_F(PrivateFolderTest, FoldersOfSessionsThatEndedAreFoundByTheirFreeLock) {
    PrivateFolder live;
    ASSERT_EQ(live.create("tessolin"), 0);
    std::string left;
    {
        PrivateFolder ended;
        ASSERT_EQ(ended.create("tessolin"), 0);
        ASSERT_EQ(ended.createFile("items.dat"), 0);
        left = ended.path();
    }
    PrivateFolder removed;
    ASSERT_EQ(removed.create("tessolin"), 0);
    const std::string removedPath = removed.path();
    ASSERT_EQ(removed.remove(), 0);
    // A folder that has no lock yet is a session starting; another
    // program's folders are not looked at.
    fs::create_directory(base_ / "tessolin-nolock");
    PrivateFolder other;
    ASSERT_EQ(other.create("marrowby"), 0);
    const std::string otherPath = other.path();
    { PrivateFolder otherEnded; }

    const std::vector<std::string> found = abandonedPrivateFolders("tessolin");
    EXPECT_EQ(found, std::vector<std::string>{left});
    EXPECT_FALSE(contains(found, live.path()));
    EXPECT_FALSE(contains(found, removedPath));
    EXPECT_TRUE(abandonedPrivateFolders("marrowby").empty());
    EXPECT_TRUE(fs::exists(fs::path(left) / "items.dat"));
    EXPECT_EQ(live.remove(), 0);
    EXPECT_EQ(other.remove(), 0);
}

// A folder whose copy could not be removed keeps its lock file, so that
// it is found once its session has ended.
TEST_F(PrivateFolderTest, AFolderThatCouldNotBeEmptiedIsFoundLater) {
    std::string path;
    {
        PrivateFolder folder;
        ASSERT_EQ(folder.create("tessolin"), 0);
        ASSERT_EQ(folder.createFile("items.dat"), 0);
        path = folder.path();
        static const std::string* copy = nullptr;
        const std::string name = folder.nameOf("items.dat");
        copy = &name;
        detail::sessionCalls().removeEntry = [](const std::string& entry, bool isFolder) {
            if (entry == *copy) return ErrorCode{5};
            return detail::nativeSessionCalls().removeEntry(entry, isFolder);
        };
        EXPECT_EQ(folder.remove(), 5);
        EXPECT_EQ(folder.path(), path);
        EXPECT_TRUE(abandonedPrivateFolders("tessolin").empty()) << "its session still runs";
        detail::sessionCalls() = detail::nativeSessionCalls();
    }
    EXPECT_EQ(abandonedPrivateFolders("tessolin"), std::vector<std::string>{path});
    EXPECT_TRUE(fs::exists(fs::path(path) / "items.dat"));
}

#ifndef _WIN32
// A session whose process is killed (kill -9) leaves its folder, whose
// lock the kernel lets go of; one whose process runs keeps it, whatever
// became of the numbers of processes that ended.
TEST_F(PrivateFolderTest, ASessionKilledLeavesItsFolderToBeFound) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        PrivateFolder folder;
        if (folder.create("tessolin") != 0 || folder.createFile("items.dat") != 0) ::_exit(1);
        const std::string path = folder.path() + "\n";
        if (::write(fds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size()))
            ::_exit(2);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string path;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') path += c;
    ::close(fds[0]);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(contains(abandonedPrivateFolders("tessolin"), path)) << "a live session";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(abandonedPrivateFolders("tessolin"), std::vector<std::string>{path});
}

// In a temporary folder that every user shares, another user's folders are
// not this user's to name.
TEST_F(PrivateFolderTest, AnotherUsersFolderIsNotNamed) {
    const auto user = test_support::unprivilegedUser();
    if (!user || user->isCaller) GTEST_SKIP() << "needs root to give a folder to another user";
    std::string path;
    {
        PrivateFolder folder;
        ASSERT_EQ(folder.create("tessolin"), 0);
        path = folder.path();
    }
    ASSERT_EQ(::chown(path.c_str(), user->uid, user->gid), 0);
    EXPECT_TRUE(abandonedPrivateFolders("tessolin").empty());
}
#endif

// The editor the user chose, from the environment as a double gives it.
struct ChoiceCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string chosen;
    std::string onTerminal = chosen;  // where the test's streams are a terminal
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class EditorChoice : public ::testing::TestWithParam<ChoiceCase> {
protected:
    void SetUp() override {
        variables = &GetParam().variables;
        detail::sessionCalls().environment = [](const char* name, std::string& value) {
            const auto found = variables->find(name);
            if (found == variables->end()) return false;
            value = found->second;
            return true;
        };
        detail::sessionCalls().defaultEditor = [] { return std::string("the system's"); };
    }
    void TearDown() override { detail::sessionCalls() = detail::nativeSessionCalls(); }
    static inline const std::map<std::string, std::string>* variables = nullptr;
};

TEST_P(EditorChoice, VisualOnATerminalThenEditorThenTheSystemsOwn) {
    EXPECT_EQ(chosenEditor(),
              standardStreamsAreTerminal() ? GetParam().onTerminal : GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EditorChoice,
    ::testing::Values(ChoiceCase{"Editor", {{"EDITOR", "vim -u NONE"}}, "vim -u NONE"},
                      ChoiceCase{"VisualNeedsATerminal",
                                 {{"VISUAL", "gvim"}, {"EDITOR", "nano"}},
                                 "nano",
                                 "gvim"},
                      ChoiceCase{"BlankIsNotSet", {{"EDITOR", " \t"}}, "the system's"},
                      ChoiceCase{"EmptyIsNotSet", {{"EDITOR", ""}}, "the system's"},
                      ChoiceCase{"None", {}, "the system's"}),
    [](const auto& test) { return std::string(test.param.name); });

#ifndef _WIN32
// Debian's editor where PATH has one, else vi.
TEST_F(PrivateFolderTest, TheSystemsEditorIsDebiansWhereThereIsOne) {
    fs::create_directory(dir_ / "bin");
    const ScopedVariable path("PATH", (dir_ / "bin").string());
    EXPECT_EQ(detail::nativeSessionCalls().defaultEditor(), "vi");
    writeFile(dir_ / "bin" / "editor", "#!/bin/sh\n");
    EXPECT_EQ(detail::nativeSessionCalls().defaultEditor(), "vi") << "not one that may be run";
    fs::permissions(dir_ / "bin" / "editor", fs::perms::owner_all);
    EXPECT_EQ(detail::nativeSessionCalls().defaultEditor(), "editor");
}
#endif

// The rules of the wait, the system played by doubles: what happened, in order.
struct Script {
    ErrorCode startError = 0;
    std::vector<detail::Waited> waits;  // what each wait gives
    std::uint32_t status = 0;
    std::vector<std::string> log;
};
Script* playing = nullptr;

class EditorWait : public ::testing::Test {
protected:
    void SetUp() override {
        playing = &script_;
        SessionCalls& calls = detail::sessionCalls();
        calls.holdInterrupts = [](bool held) { playing->log.push_back(held ? "hold" : "free"); };
        calls.startEditor = [](const std::string& command, const std::string& file,
                               detail::Process& process) {
            playing->log.push_back("start " + command + " " + file);
            process.id = 7;
            return playing->startError;
        };
        calls.waitFor = [](detail::Process&, const InterruptWatch* watch, int milliseconds,
                           EditorEnd& end) {
            playing->log.push_back(std::string("wait") + (watch != nullptr ? " watched" : "") +
                                   (milliseconds == detail::kForever ? "" : " a while"));
            const detail::Waited waited = playing->waits.front();
            playing->waits.erase(playing->waits.begin());
            if (waited == detail::Waited::ended) end.status = playing->status;
            return waited;
        };
        calls.endProcess = [](const detail::Process&, int signal) {
            playing->log.push_back("end " + std::to_string(signal));
        };
        calls.closeProcess = [](detail::Process&) { playing->log.push_back("close"); };
    }
    void TearDown() override { detail::sessionCalls() = detail::nativeSessionCalls(); }
    Script script_;
};

TEST_F(EditorWait, TheInterruptsAreTheEditorsWhileItRuns) {
    script_.waits = {detail::Waited::ended};
    script_.status = 3;
    const InterruptWatch watch;
    const EditorEnd end = runEditor("ed", "copy", watch);
    EXPECT_EQ(end.status, 3u);
    EXPECT_EQ(end.stoppedBy, 0);
    EXPECT_FALSE(end.succeeded());
    EXPECT_EQ(script_.log,
              (std::vector<std::string>{"hold", "start ed copy", "wait watched", "close", "free"}));
}

TEST_F(EditorWait, AnEditorThatCannotStartIsNotWaitedFor) {
    script_.startError = 2;
    const InterruptWatch watch;
    const EditorEnd end = runEditor("ed", "copy", watch);
    EXPECT_EQ(end.startError, 2);
    EXPECT_EQ(script_.log, (std::vector<std::string>{"hold", "start ed copy", "free"}));
}

// A stop ends the editor by the same signal, and at once if it has not
// ended after a while.
TEST_F(EditorWait, AStopEndsTheEditorAndThenForcesIt) {
    const InterruptWatch watch;
    std::raise(SIGTERM);
    ASSERT_EQ(watch.signal(), SIGTERM);
    script_.waits = {detail::Waited::stopped, detail::Waited::ended};
    EditorEnd end = runEditor("ed", "copy", watch);
    EXPECT_EQ(end.stoppedBy, SIGTERM);
    EXPECT_EQ(script_.log, (std::vector<std::string>{"hold", "start ed copy", "wait watched",
                                                     "end " + std::to_string(SIGTERM),
                                                     "wait a while", "close", "free"}));
    script_.log.clear();
    script_.waits = {detail::Waited::stopped, detail::Waited::timedOut, detail::Waited::ended};
    end = runEditor("ed", "copy", watch);
    EXPECT_EQ(end.stoppedBy, SIGTERM);
    EXPECT_EQ(script_.log,
              (std::vector<std::string>{"hold", "start ed copy", "wait watched",
                                        "end " + std::to_string(SIGTERM), "wait a while", "end 0",
                                        "wait", "close", "free"}));
}

// The console is the program's own only when it is on it and alone there.
TEST(OwnConsole, OnlyAloneOnItsConsole) {
    struct Case {
        bool onConsole;
        unsigned processes;
        bool own;
    };
    static const Case* now = nullptr;
    for (const Case& c :
         {Case{true, 1, true}, Case{true, 2, false}, Case{true, 0, false}, Case{false, 1, false}}) {
        now = &c;
        detail::sessionCalls().streamsOnConsole = [] { return now->onConsole; };
        detail::sessionCalls().consoleProcessCount = [] { return now->processes; };
        EXPECT_EQ(consoleIsOwn(), c.own) << c.onConsole << " " << c.processes;
    }
    detail::sessionCalls() = detail::nativeSessionCalls();
    // Where the tests run, the console (if any) is not theirs alone.
    EXPECT_FALSE(consoleIsOwn());
}

// The system's own start and wait, with an editor double that writes down
// the arguments it was given.
class RealEditor : public test_support::TempFolderTest {
protected:
    std::string makeDouble(const std::string& body) {
#ifdef _WIN32
        const fs::path script = dir_ / "double.cmd";
        writeFile(script, "@echo off\r\n" + body);
#else
        const fs::path script = dir_ / "double";
        writeFile(script, "#!/bin/sh\n" + body);
        fs::permissions(script, fs::perms::owner_all);
#endif
        return script.string();
    }
    std::string quotedForCommand(const std::string& path) { return "\"" + path + "\""; }
};

TEST_F(RealEditor, TheFilesNameReachesTheEditorWholeAndIsReadByNoShell) {
    const std::string name = "it's $(touch x) ; & y (1) ^ ! `z` 'a'.dat";
    const fs::path file = dir_ / name;
    writeFile(file, "");
#ifdef _WIN32
    // %1 as cmd gives it, in the quotes that keep its "&" from cmd.
    const std::string body = "echo %1> \"" + (dir_ / "got").string() + "\"\r\nexit /b 4\r\n";
#else
    const std::string body =
        "printf '%s\\n' \"$#\" \"$@\" > '" + (dir_ / "got").string() + "'\nexit 4\n";
#endif
    const std::string editor = quotedForCommand(makeDouble(body));
    const InterruptWatch watch;
    const EditorEnd end = runEditor(editor, file.string(), watch);
    EXPECT_EQ(end.startError, 0);
    EXPECT_EQ(end.status, 4u);
#ifdef _WIN32
    EXPECT_EQ(readFile(dir_ / "got"), "\"" + file.string() + "\"\r\n");
#else
    EXPECT_EQ(readFile(dir_ / "got"), "1\n" + file.string() + "\n");
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
#endif
}

TEST_F(RealEditor, TheEditorsArgumentsAreItsOwn) {
#ifdef _WIN32
    const std::string body = "echo %1 %2 %~3> \"" + (dir_ / "got").string() + "\"\r\n";
#else
    const std::string body = "printf '%s\\n' \"$@\" > '" + (dir_ / "got").string() + "'\n";
#endif
    const std::string editor = quotedForCommand(makeDouble(body)) + " --wait \"two words\"";
    const InterruptWatch watch;
    const EditorEnd end = runEditor(editor, (dir_ / "copy.dat").string(), watch);
    EXPECT_TRUE(end.succeeded()) << end.startError << " " << end.status;
#ifdef _WIN32
    EXPECT_EQ(readFile(dir_ / "got"),
              "--wait \"two words\" " + (dir_ / "copy.dat").string() + "\r\n");
#else
    EXPECT_EQ(readFile(dir_ / "got"), "--wait\ntwo words\n" + (dir_ / "copy.dat").string() + "\n");
#endif
}

#ifndef _WIN32
// A simple command runs by exec, so that the editor is the process waited
// for, which a stop ends (a shell that waited would leave it running);
// anything else still runs, in a shell of its own.
TEST_F(RealEditor, ASimpleCommandIsTheEditorsOwnProcess) {
    const std::string editor =
        makeDouble("printf '%s %s\\n' \"$PPID\" \"${A-}\" > '" + (dir_ / "got").string() + "'\n");
    const std::string own = std::to_string(::getpid());
    struct Case {
        std::string command;
        bool byExec;
        std::string a;
    };
    for (const Case& c :
         {Case{editor, true, ""}, Case{"'" + editor + "' --flag 'two words'", true, ""},
          Case{"\"" + editor + "\" \"a;b\"", true, ""}, Case{"A=1 '" + editor + "'", false, "1"},
          Case{"'" + editor + "'; true", false, ""}, Case{"true && '" + editor + "'", false, ""}}) {
        fs::remove(dir_ / "got");
        const InterruptWatch watch;
        const EditorEnd end = runEditor(c.command, (dir_ / "copy.dat").string(), watch);
        EXPECT_TRUE(end.succeeded()) << c.command;
        const std::string got = readFile(dir_ / "got");
        EXPECT_EQ(got.substr(0, got.find(' ')) == own, c.byExec) << c.command << ": " << got;
        EXPECT_EQ(got.substr(got.find(' ') + 1), c.a + "\n") << c.command;
    }
}
#endif

#ifdef _WIN32
TEST_F(RealEditor, AMissingEditorCannotStart) {
    const InterruptWatch watch;
    const EditorEnd end = runEditor("no-such-editor --wait", (dir_ / "copy.dat").string(), watch);
    EXPECT_EQ(end.startError, ERROR_FILE_NOT_FOUND);
}

// A batch file's arguments go through cmd, which would expand a "%".
TEST_F(RealEditor, ABatchFileIsNotGivenAPercentSign) {
    const std::string editor = quotedForCommand(makeDouble("exit /b 0\r\n"));
    const InterruptWatch watch;
    const EditorEnd end = runEditor(editor, (dir_ / "100%PATH%.dat").string(), watch);
    EXPECT_EQ(end.startError, kUnsafeForBatchFile);
    EXPECT_NE(sessionErrorText(end.startError).find("'%'"), std::string::npos);
}

// The command line given to a program splits back into its words exactly,
// as a Windows program's C runtime splits it.
TEST(EditorCommandLine, SplitsBackIntoTheSameWords) {
    const std::wstring program = L"C:\\Program Files\\ed\\ed.exe";
    const std::vector<std::vector<std::wstring>> cases = {
        {L"plain", L"C:\\t\u00e9mp\\it's & y.dat"},
        {L"", L"two words", L"tab\there"},
        {L"a\"quote", L"\\\"", L"ends\\", L"ends with space\\ ", L"\\\\server\\share\\x"},
    };
    for (const std::vector<std::wstring>& args : cases) {
        std::wstring application;
        std::wstring line;
        ASSERT_EQ(detail::editorCommandLine(program, args, application, line), 0);
        EXPECT_EQ(application, program);
        int count = 0;
        LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(words, nullptr);
        std::vector<std::wstring> split(words, words + count);
        ::LocalFree(words);
        std::vector<std::wstring> expected = {program};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(split, expected);
    }
}

TEST(EditorCommandLine, ABatchFileRunsInCmdWithItsWordsQuotedForCmd) {
    std::wstring application;
    std::wstring line;
    ASSERT_EQ(detail::editorCommandLine(L"C:\\bin\\code.cmd", {L"--wait", L"C:\\a & b\\(x).dat"},
                                        application, line),
              0);
    EXPECT_TRUE(application.ends_with(L"\\cmd.exe"));
    EXPECT_EQ(line, L"cmd.exe /d /v:off /s /c \"C:\\bin\\code.cmd --wait \"C:\\a & b\\(x).dat\"\"");
    for (const std::wstring& word :
         {std::wstring(L"100%.dat"), std::wstring(L"a\"b"), std::wstring(L"line\r\nbreak")}) {
        EXPECT_EQ(detail::editorCommandLine(L"C:\\bin\\ed.bat", {word}, application, line),
                  kUnsafeForBatchFile);
    }
}
#endif

}  // namespace
}  // namespace sys

// The file layer's Windows side where it differs from the POSIX one: the
// hidden temporary, long paths, file identities, pipes and devices as
// sources, reads that wait on a pipe ended by a stop, console text, and the
// layer's own error texts.
#include "file_io.h"
#include "system_calls.h"
#include "test_support.h"
#include "text_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::namesIn;
using test_support::readFile;
using test_support::writeFile;

class WindowsOutputTest : public test_support::TempFolderTest {
protected:
    std::string path(const char* name) const { return (dir_ / name).string(); }
};

// What FormatMessage says for the code, as UTF-8 and without the line end
// it comes with: the words differ between Windows versions, languages and
// Wine, the layer's text must not.
std::string systemWords(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words(text != nullptr ? text : L"", length);
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
        words.pop_back();
    }
    return text::utf8FromWide(words);
}

TEST(ErrorText, TheLayersOwnCodesAndTheSystemsWords) {
    EXPECT_EQ(errorText(kStopped), "Stopped");
    EXPECT_EQ(errorText(kOutputIsAnInput), "Is one of the files being read");
    EXPECT_EQ(errorText(kNotARegularFile), "Not a regular file");
    EXPECT_EQ(errorText(kChangedWhileRead), "Changed while it was read");
    for (const DWORD code :
         std::initializer_list<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                      ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_INVALID_NAME}) {
        SCOPED_TRACE(code);
        const std::string words = systemWords(code);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(errorText(static_cast<ErrorCode>(code)), words);
    }
    EXPECT_TRUE(isNotFound(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(isNotFound(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(isNotFound(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(isNotFound(kNotARegularFile));
}

TEST_F(WindowsOutputTest, MissingFileAndFolderAreNotFound) {
    InputFile input;
    EXPECT_TRUE(isNotFound(input.open(path("missing.dat"))));
    EXPECT_TRUE(isNotFound(input.open(path("missing\\inside.dat"))));
}

// While it lives the temporary beside the output is hidden (and kept out
// of the search index, which Wine does not record), so that a process
// killed at any moment leaves nothing in the user's view; the output itself
// is shown once it is in place.
TEST_F(WindowsOutputTest, TemporaryIsHiddenWhileItLives) {
    constexpr DWORD kHiddenAndUnindexed = FILE_ATTRIBUTE_HIDDEN;
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replaced" : "new");
        if (existing) writeFile(dir_ / "out.dat", "old content");
        OutputFile output;
        ASSERT_EQ(output.open(path("out.dat")), 0);
        ASSERT_EQ(output.write("new"), 0);
        std::vector<fs::path> temporaries;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() != "out.dat") temporaries.push_back(entry.path());
        }
        ASSERT_EQ(temporaries.size(), 1u);
        EXPECT_EQ(::GetFileAttributesW(temporaries[0].c_str()) & kHiddenAndUnindexed,
                  kHiddenAndUnindexed);
        ASSERT_EQ(output.commit(), 0);
        EXPECT_EQ(readFile(dir_ / "out.dat"), "new");
        EXPECT_EQ(::GetFileAttributesW((dir_ / "out.dat").c_str()) & kHiddenAndUnindexed, 0u);
        EXPECT_EQ(namesIn(dir_), std::set<std::string>{"out.dat"});
    }
}

// Outputs and sources deeper than 260 characters: the layer gives the
// system such names in their long form.
TEST_F(WindowsOutputTest, LongPathsAreReadAndWritten) {
    std::vector<std::wstring> folders{L"\\\\?\\" + fs::absolute(dir_).wstring()};
    for (int depth = 0; depth < 4; ++depth) {
        folders.push_back(folders.back() + L"\\" +
                          std::wstring(80, static_cast<wchar_t>(L'a' + depth)));
        ASSERT_TRUE(::CreateDirectoryW(folders.back().c_str(), nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // The test folder's own removal cannot reach this deep.
    const struct RemoveDeepFolders {
        const std::vector<std::wstring>& folders;
        ~RemoveDeepFolders() {
            ::DeleteFileW((folders.back() + L"\\out.dat").c_str());
            for (std::size_t i = folders.size() - 1; i > 0; --i)
                ::RemoveDirectoryW(folders[i].c_str());
        }
    } removeDeepFolders{folders};
    const std::string plain = fs::absolute(dir_).string() + "\\" + std::string(80, 'a') + "\\" +
                              std::string(80, 'b') + "\\" + std::string(80, 'c') + "\\" +
                              std::string(80, 'd') + "\\out.dat";
    ASSERT_GT(plain.size(), 300u);
    for (const char* content : {"first", "second, replacing it"}) {
        SCOPED_TRACE(content);
        OutputFile output;
        ASSERT_EQ(output.open(plain), 0);
        ASSERT_EQ(output.write(content), 0);
        ASSERT_EQ(output.commit(), 0);
        InputFile input;
        ASSERT_EQ(input.open(plain), 0);
        char buffer[64];
        const std::ptrdiff_t n = input.read(buffer);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), content);
    }
    EXPECT_TRUE(identityOf(plain).has_value());
}

// A file system that gives no 128-bit id (FAT) is told by the 64-bit
// index, and one that gives neither (ReFS, some shares report 0) by the
// file's final path: never all files one identity.
TEST(Identity, FromTheIdElseTheIndexElseTheFinalPath) {
    using detail::FileNumbers;
    using detail::identityFromNumbers;
    const FileNumbers withId{7, {11, 12}, 3, 40, "C:\\a.dat"};
    EXPECT_EQ(identityFromNumbers(withId), (FileIdentity{7, 11, 12, {}}));
    const FileNumbers withIndex{0, {0, 0}, 3, 40, "C:\\a.dat"};
    EXPECT_EQ(identityFromNumbers(withIndex), (FileIdentity{3, 40, 0, {}}));
    const FileNumbers none{0, {0, 0}, 3, 0, "\\\\?\\UNC\\server\\share\\a.dat"};
    FileNumbers other = none;
    other.finalPath = "\\\\?\\UNC\\server\\share\\b.dat";
    EXPECT_EQ(identityFromNumbers(none), identityFromNumbers(none));
    EXPECT_NE(identityFromNumbers(none), identityFromNumbers(other));
    EXPECT_NE(identityFromNumbers(none), identityFromNumbers(withIndex));
}

// Two names of one file have one identity, two files two.
TEST_F(WindowsOutputTest, IdentitiesTellFilesApart) {
    writeFile(dir_ / "a.dat", "a");
    writeFile(dir_ / "b.dat", "b");
    fs::create_hard_link(dir_ / "a.dat", dir_ / "link.dat");
    const auto a = identityOf(path("a.dat"));
    const auto b = identityOf(path("b.dat"));
    const auto link = identityOf(path("link.dat"));
    ASSERT_TRUE(a && b && link);
    EXPECT_EQ(*a, *link);
    EXPECT_NE(*a, *b);
}

struct StopCase {
    const char* name;
    bool hardLinked;  // the content waits in a scratch file, not beside the file
    bool stopBeforeLastWrite;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopKeepsOldFileTest : public WindowsOutputTest,
                             public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopKeepsOldFileTest, WritesAndCommitFail) {
    writeFile(dir_ / "out.dat", "old content");
    std::set<std::string> names{"out.dat"};
    if (GetParam().hardLinked) {
        fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
        names.insert("other.dat");
    }
    {
        const InterruptWatch watch;
        OutputFile output;
        ASSERT_EQ(output.open(path("out.dat"), StopCheck(watch)), 0);
        ASSERT_EQ(output.write("new"), 0);
        if (GetParam().stopBeforeLastWrite) {
            std::raise(SIGINT);
            EXPECT_EQ(output.write("more"), kStopped);
        } else {
            ASSERT_EQ(output.write("more"), 0);
            std::raise(SIGTERM);
        }
        EXPECT_NE(watch.signal(), 0);
        EXPECT_EQ(output.commit(), kStopped);
    }
    EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
    EXPECT_EQ(namesIn(dir_), names);
}

INSTANTIATE_TEST_SUITE_P(Outputs, StopKeepsOldFileTest,
                         ::testing::Values(StopCase{"BesideDuringWrites", false, true},
                                           StopCase{"BesideAfterWrites", false, false},
                                           StopCase{"ScratchDuringWrites", true, true},
                                           StopCase{"ScratchAfterWrites", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WindowsOutputTest, StopTokenStopsTheOutput) {
    writeFile(dir_ / "out.dat", "old content");
    std::stop_source source;
    OutputFile output;
    ASSERT_EQ(output.open(path("out.dat"), StopCheck(source.get_token())), 0);
    ASSERT_EQ(output.write("new"), 0);
    source.request_stop();
    EXPECT_EQ(output.write("more"), kStopped);
    EXPECT_EQ(output.commit(), kStopped);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
}

// By whatever name: another spelling, another case, a hard link.
TEST_F(WindowsOutputTest, OutputThatIsAnInputIsRefusedBeforeWriting) {
    writeFile(dir_ / "in.dat", "the input");
    fs::create_hard_link(dir_ / "in.dat", dir_ / "link.dat");
    InputFile input;
    ASSERT_EQ(input.open(path("in.dat")), 0);
    ASSERT_EQ(input.checkReadable(), 0);
    const FileIdentity inputs[] = {input.identity()};
    const std::string dir = dir_.string();
    for (const std::string& name : {dir + "\\in.dat", dir + "/./IN.DAT", dir + "\\link.dat"}) {
        SCOPED_TRACE(name);
        OutputFile output;
        OutputOptions options;
        options.inputs = inputs;
        EXPECT_EQ(output.open(name, {}, options), kOutputIsAnInput);
    }
    EXPECT_EQ(readFile(dir_ / "in.dat"), "the input");
    EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"in.dat", "link.dat"}));
}

// While an input is read, no other program may open it to write, so none
// can change it under the reader; others may still read it, and move it
// away under another name, as before.
TEST_F(WindowsOutputTest, AnInputIsNotOpenedForWritingByOthersWhileItIsRead) {
    writeFile(dir_ / "in.dat", "the input");
    const std::wstring name = (dir_ / "in.dat").wstring();
    InputFile input;
    ASSERT_EQ(input.open(path("in.dat")), 0);
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE writer =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    const HANDLE reader =
        ::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    EXPECT_TRUE(::MoveFileExW(name.c_str(), (dir_ / "moved.dat").wstring().c_str(), 0));
    char buffer[32];
    ASSERT_EQ(input.read(buffer), 9);
    EXPECT_EQ(std::string_view(buffer, 9), "the input");
}

// A pipe the test writes to, as a FIFO is on other systems.
class NamedPipe {
public:
    NamedPipe()
        : name_(L"\\\\.\\pipe\\skarnveld-test-" + std::to_wstring(::GetCurrentProcessId())),
          server_(::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)) {}
    ~NamedPipe() { close(); }
    bool isOpen() const { return server_ != INVALID_HANDLE_VALUE; }
    std::string name() const { return {name_.begin(), name_.end()}; }
    bool write(std::string_view bytes) {
        DWORD written = 0;
        return ::WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr) &&
               written == bytes.size();
    }
    void close() {
        if (isOpen()) ::CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

private:
    std::wstring name_;
    HANDLE server_;
};

TEST(Sources, PipesDevicesAndFoldersAreRefusedWhereOnlyFilesAreWanted) {
    NamedPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    for (const std::string& name : {pipe.name(), std::string("NUL")}) {
        SCOPED_TRACE(name);
        InputFile input;
        EXPECT_EQ(input.open(name, {}, InputOptions{true}), kNotARegularFile);
    }
    // What Windows answers whoever opens a folder as a file.
    InputFile folder;
    EXPECT_EQ(folder.open(fs::temp_directory_path().string(), {}, InputOptions{true}),
              ERROR_ACCESS_DENIED);
}

TEST(Sources, PipeReadGivesWhatComesAndThenTheEnd) {
    NamedPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    InputFile input;
    ASSERT_EQ(input.open(pipe.name()), 0);
    ASSERT_EQ(input.checkReadable(), 0);
    EXPECT_FALSE(input.isRegular());
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        char buffer[16];
        for (;;) {
            const std::ptrdiff_t n = input.read(buffer);
            if (n <= 0) return n == 0 ? got : "error " + std::to_string(-n);
            got.append(buffer, static_cast<std::size_t>(n));
        }
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pipe.write("first "));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pipe.write("second"));
    pipe.close();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "first second");
}

// A read that waits for a writer who writes nothing ends with the stop.
TEST(Sources, StopEndsAReadThatWaitsOnAPipe) {
    for (const bool byWatch : {true, false}) {
        SCOPED_TRACE(byWatch ? "interrupt watch" : "stop token");
        NamedPipe pipe;
        ASSERT_TRUE(pipe.isOpen());
        const InterruptWatch watch;
        std::stop_source source;
        const StopCheck stop = byWatch ? StopCheck(watch) : StopCheck(source.get_token());
        InputFile input;
        ASSERT_EQ(input.open(pipe.name(), stop), 0);
        auto reader = std::async(std::launch::async, [&] {
            char buffer[16];
            return input.read(buffer);
        });
        EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
        const auto asked = std::chrono::steady_clock::now();
        if (byWatch) {
            std::raise(SIGINT);
        } else {
            source.request_stop();
        }
        ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
        EXPECT_EQ(reader.get(), -kStopped);
    }
}

// An ignored signal stays ignored under a watch (the C runtime's raise()
// stands in for the console's events), and each is put back after it.
TEST(InterruptWatch, LeavesIgnoredSignalsIgnoredAndRestoresTheRest) {
    std::signal(SIGBREAK, SIG_IGN);
    {
        const InterruptWatch watch;
        std::raise(SIGBREAK);
        EXPECT_EQ(watch.signal(), 0);
        std::raise(SIGINT);
        EXPECT_EQ(watch.signal(), SIGINT);
    }
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
    EXPECT_EQ(std::signal(SIGBREAK, SIG_DFL), SIG_IGN);
}

TEST(Scratch, SizeAndReadBackSinceTheLastReset) {
    ScratchFile scratch;
    ASSERT_EQ(scratch.reset(), 0);
    ASSERT_EQ(scratch.append("abc"), 0);
    ASSERT_EQ(scratch.append("defgh"), 0);
    EXPECT_EQ(scratch.size(), 8u);
    char buffer[16];
    ASSERT_EQ(scratch.readAt(buffer, 2), 6);
    EXPECT_EQ(std::string(buffer, 6), "cdefgh");
    ASSERT_EQ(scratch.reset(), 0);
    EXPECT_EQ(scratch.size(), 0u);
    ASSERT_EQ(scratch.append("xy"), 0);
    ASSERT_EQ(scratch.readAt(buffer, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    EXPECT_LT(scratch.readAt(buffer, 2), 0);  // nothing there any more

    std::stop_source source;
    ScratchFile stopped{StopCheck(source.get_token())};
    ASSERT_EQ(stopped.reset(), 0);
    ASSERT_EQ(stopped.append("kept"), 0);
    source.request_stop();
    EXPECT_EQ(stopped.append("late"), kStopped);
    // What was set aside is still there to finish with.
    ASSERT_EQ(stopped.readAt(buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "kept");
}

// Typed answers from a console, through a stand-in for its read: what the
// user typed comes as UTF-8, whatever the console's code page, however the
// reads and the reader's buffer cut it.
struct ConsoleCase {
    const char* name;
    std::vector<std::wstring> reads;  // what each console read gives
    std::size_t buffer;               // the reader's buffer
    std::string expected;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleTextTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTextTest, GivesWhatWasTypedAsUtf8) {
    const ConsoleCase& c = GetParam();
    std::size_t next = 0;
    text::ConsoleText console([&](std::span<wchar_t> units) -> std::ptrdiff_t {
        if (next == c.reads.size()) return 0;
        const std::wstring& read = c.reads[next++];
        EXPECT_LE(read.size(), units.size());
        std::copy(read.begin(), read.end(), units.begin());
        return static_cast<std::ptrdiff_t>(read.size());
    });
    std::string got;
    std::vector<char> buffer(c.buffer);
    for (std::ptrdiff_t n; (n = console.read(buffer)) > 0;)
        got.append(buffer.data(), static_cast<std::size_t>(n));
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleTextTest,
    ::testing::Values(
        // The console's byte read gives "donn\0es.dat" here in code page 65001.
        ConsoleCase{
            "Accented", {L"donn\u00e9es.dat\r\n", L"1\r\n"}, 4096, "donn\u00e9es.dat\r\n1\r\n"},
        ConsoleCase{"OneByteAtATime", {L"\u65e5\u672c.dat\r\n"}, 1, "\u65e5\u672c.dat\r\n"},
        ConsoleCase{"PairSplitBetweenReads",
                    {std::wstring(1, L'\xD83D'), std::wstring(L"\xDE00.dat\r\n")},
                    4096,
                    "\U0001F600.dat\r\n"},
        ConsoleCase{
            "CtrlZEndsTheInput", {L"name\r\n", L"\x1a\r\n", L"after\r\n"}, 4096, "name\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Answers from a pipe or a file: each line as it is when it is UTF-8, else
// in the ANSI code page (the one Wine takes from the locale it runs in).
struct LineCase {
    const char* name;
    UINT codePage;  // the ANSI code page the case is for; 0 for any
    std::string bytes;
    std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTextTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTextTest, EachLineIsUtf8OrTheAnsiCodePage) {
    const LineCase& c = GetParam();
    if (c.codePage != 0 && c.codePage != ::GetACP()) {
        GTEST_SKIP() << "for code page " << c.codePage << ", not " << ::GetACP();
    }
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        std::size_t at = 0;
        text::LineText lines([&](std::span<char> buffer) -> std::ptrdiff_t {
            const std::size_t count = std::min({chunk, buffer.size(), c.bytes.size() - at});
            std::copy_n(c.bytes.data() + at, count, buffer.data());
            at += count;
            return static_cast<std::ptrdiff_t>(count);
        });
        std::string got;
        char buffer[7];
        for (std::ptrdiff_t n; (n = lines.read(buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(got, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, LineTextTest,
    ::testing::Values(
        LineCase{"Ascii", 0, "plain.dat\r\nout.dat\n1\n1\n", "plain.dat\r\nout.dat\n1\n1\n"},
        LineCase{"Utf8", 0, "donn\u00e9es \u65e5\u672c.dat\n1", "donn\u00e9es \u65e5\u672c.dat\n1"},
        LineCase{"Cp1252", 1252, "caf\xe9.in\ncaf\u00e9.out\n1\n",
                 "caf\u00e9.in\ncaf\u00e9.out\n1\n"},
        LineCase{"Cp1251", 1251, "\xef\xf0\xe8\xe2\xe5\xf2.in\n\u043f\u0440\u0438.out",
                 "\u043f\u0440\u0438\u0432\u0435\u0442.in\n\u043f\u0440\u0438.out"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LineText, ALineLongerThanTheLongestIsTakenInPieces) {
    const std::string line = std::string(text::LineText::kLongestLine * 2 + 5, 'x') + "\u00e9\n";
    std::size_t at = 0;
    text::LineText lines([&](std::span<char> buffer) -> std::ptrdiff_t {
        const std::size_t count = std::min(buffer.size(), line.size() - at);
        std::copy_n(line.data() + at, count, buffer.data());
        at += count;
        return static_cast<std::ptrdiff_t>(count);
    });
    std::string got;
    char buffer[4096];
    for (std::ptrdiff_t n; (n = lines.read(buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, line);
}

// Names reach the system as characters: UTF-8 as UTF-8, anything else in
// the ANSI code page; a NUL is refused, not taken for the name's end.
TEST_F(WindowsOutputTest, NamesAreCharactersAndANulIsRefused) {
    const std::string folder = dir_.string() + "\\";
    const std::pair<std::string, std::u8string> names[] = {
        {"donn\u00e9es \u65e5\u672c.dat", u8"donn\u00e9es \u65e5\u672c.dat"},
        {::GetACP() == 1251 ? "\xef\xf0\xe8" : "caf\xe9",
         ::GetACP() == 1251 ? u8"\u043f\u0440\u0438" : u8"caf\u00e9"}};
    for (const auto& [typed, onDisk] : names) {
        SCOPED_TRACE(typed);
        OutputFile output;
        ASSERT_EQ(output.open(folder + typed), 0);
        ASSERT_EQ(output.write("new"), 0);
        ASSERT_EQ(output.commit(), 0);
        EXPECT_EQ(readFile(dir_ / fs::path(onDisk)), "new");
        InputFile input;
        EXPECT_EQ(input.open(folder + typed), 0);
    }
    writeFile(dir_ / "donn", "old");
    const std::string withNul = folder + std::string("donn\0es.dat", 11);
    InputFile input;
    EXPECT_NE(input.open(withNul), 0);
    OutputFile output;
    const ErrorCode refused = output.open(withNul);
    if (refused == 0) {
        ASSERT_EQ(output.write("new"), 0);
        EXPECT_NE(output.commit(), 0);
    }
    EXPECT_EQ(readFile(dir_ / "donn"), "old");
}

}  // namespace
}  // namespace sys

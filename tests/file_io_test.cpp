// The file layer's output file on its own: the new content stays out of
// sight until the commit, whichever kind of temporary holds it, and goes
// without a trace when the object goes uncommitted.
#include "file_change.h"
#include "file_io.h"
#include "output_kinds.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stop_token>
#include <string>

namespace sys {
namespace {

namespace fs = std::filesystem;
using test_support::namesIn;
using test_support::readFile;
using test_support::writeFile;

// Windows has no unnamed files: there the temporary always has a name.
#ifdef _WIN32
constexpr bool kUnnamedTemporaries = false;
#else
constexpr bool kUnnamedTemporaries = true;
#endif

struct TemporaryKind {
    const char* name;
    bool unnamed;
};

void PrintTo(const TemporaryKind& c, std::ostream* os) { *os << c.name; }

class OutputFileTest : public test_support::TempFolderTest,
                       public ::testing::WithParamInterface<TemporaryKind> {
protected:
    OutputOptions options() const {
        OutputOptions options;
        options.unnamedTemporary = GetParam().unnamed;
        return options;
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // What the folder shows while the new content is being written: the
    // named temporary is a hidden file beside the output, the unnamed one
    // nothing at all.
    void expectOnlyTheTemporaryBeside(const std::set<std::string>& names) {
        std::set<std::string> shown = namesIn(dir_);
        if (!GetParam().unnamed || !kUnnamedTemporaries) {
            std::size_t hidden = 0;
            for (auto it = shown.begin(); it != shown.end();) {
                if (it->starts_with(".out.dat.")) {
                    ++hidden;
                    it = shown.erase(it);
                } else {
                    ++it;
                }
            }
            EXPECT_EQ(hidden, 1u);
        }
        EXPECT_EQ(shown, names);
    }
};

TEST_P(OutputFileTest, ReplacesTheOldFileOnlyAtTheCommit) {
    writeFile(dir_ / "out.dat", "old content");
    // Windows keeps only the write bits, as the read-only attribute.
    fs::permissions(dir_ / "out.dat", fs::perms(0604));
    const fs::perms mode = fs::status(dir_ / "out.dat").permissions();
    OutputFile output;
    ASSERT_EQ(output.open(path("out.dat"), {}, options()), 0);
    ASSERT_EQ(output.write("new"), 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
    expectOnlyTheTemporaryBeside({"out.dat"});
    ASSERT_EQ(output.commit(), 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "new");
    EXPECT_EQ(fs::status(dir_ / "out.dat").permissions(), mode);
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"out.dat"});
}

TEST_P(OutputFileTest, NewFileAppearsOnlyAtTheCommit) {
    OutputFile output;
    ASSERT_EQ(output.open(path("out.dat"), {}, options()), 0);
    ASSERT_EQ(output.write("new"), 0);
    expectOnlyTheTemporaryBeside({});
    ASSERT_EQ(output.commit(), 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "new");
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"out.dat"});
}

TEST_P(OutputFileTest, UncommittedContentLeavesNoTrace) {
    writeFile(dir_ / "out.dat", "old content");
    {
        OutputFile replacing;
        ASSERT_EQ(replacing.open(path("out.dat"), {}, options()), 0);
        ASSERT_EQ(replacing.write("new"), 0);
        OutputFile creating;
        ASSERT_EQ(creating.open(path("other.dat"), {}, options()), 0);
        ASSERT_EQ(creating.write("new"), 0);
    }
    EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"out.dat"});
}

// A stop signal makes writing and the commit fail, so the old file stays.
TEST_P(OutputFileTest, StopSignalKeepsTheOldFile) {
    writeFile(dir_ / "out.dat", "old content");
    {
        const InterruptWatch watch;
        OutputFile output;
        ASSERT_EQ(output.open(path("out.dat"), StopCheck(watch), options()), 0);
        ASSERT_EQ(output.write("new"), 0);
        std::raise(SIGTERM);
        EXPECT_EQ(watch.signal(), SIGTERM);
        EXPECT_EQ(output.write("more"), kStopped);
        EXPECT_EQ(output.commit(), kStopped);
    }
    EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"out.dat"});
}

// A stop that comes after the last byte is written and before the commit
// keeps the old file under every name, whether the new content was to be
// renamed over it or copied over a hard-linked one.
TEST_P(OutputFileTest, StopBeforeTheCommitKeepsTheOldFile) {
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "hard-linked" : "one name");
        writeFile(dir_ / "out.dat", "old content");
        if (hardLinked) fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
        {
            std::stop_source stop;
            OutputFile output;
            ASSERT_EQ(output.open(path("out.dat"), StopCheck(stop.get_token()), options()), 0);
            ASSERT_EQ(output.write("new"), 0);
            stop.request_stop();
            EXPECT_EQ(output.commit(), kStopped);
        }
        EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
        if (hardLinked) {
            EXPECT_EQ(readFile(dir_ / "other.dat"), "old content");
            EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"other.dat", "out.dat"}));
            fs::remove(dir_ / "other.dat");
        } else {
            EXPECT_EQ(namesIn(dir_), std::set<std::string>{"out.dat"});
        }
    }
}

// A file with a second hard link is replaced in its content, so both names
// see the new content; until the commit both show the old, and without one
// nothing changes.
TEST_P(OutputFileTest, HardLinkedFileChangesOnlyAtTheCommitUnderBothNames) {
    writeFile(dir_ / "out.dat", "old content");
    fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
    {
        OutputFile dropped;
        ASSERT_EQ(dropped.open(path("out.dat"), {}, options()), 0);
        ASSERT_EQ(dropped.write("never"), 0);
    }
    EXPECT_EQ(readFile(dir_ / "other.dat"), "old content");
    OutputFile output;
    ASSERT_EQ(output.open(path("out.dat"), {}, options()), 0);
    ASSERT_EQ(output.write("new"), 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
    ASSERT_EQ(output.commit(), 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "new");
    EXPECT_EQ(readFile(dir_ / "other.dat"), "new");
    EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"other.dat", "out.dat"}));
}

// An output that leads to one of the run's inputs is refused before
// anything is written, by whichever name.
TEST_P(OutputFileTest, OneOfTheInputsIsRefused) {
    writeFile(dir_ / "in.dat", "input");
    fs::create_hard_link(dir_ / "in.dat", dir_ / "link.dat");
    const auto identity = identityOf(path("in.dat"));
    ASSERT_TRUE(identity.has_value());
    OutputOptions refusing = options();
    refusing.inputs = std::span(&*identity, 1);
    for (const char* name : {"in.dat", "link.dat"}) {
        OutputFile output;
        EXPECT_EQ(output.open(path(name), {}, refusing), kOutputIsAnInput) << name;
    }
    EXPECT_EQ(readFile(dir_ / "in.dat"), "input");
    EXPECT_EQ(errorText(kOutputIsAnInput), "Is one of the files being read");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest,
                         ::testing::Values(TemporaryKind{"Unnamed", true},
                                           TemporaryKind{"Named", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Each kind of output a user may name, through OutputFile alone: the new
// content reaches the kind's file only at the commit, a refusal comes at
// the kind's step with the system's code, and the files are then as the
// kind says.
class OutputKindTest : public test_support::TempFolderTest,
                       public ::testing::WithParamInterface<output_kinds::OutputKind> {};

TEST_P(OutputKindTest, KeepsThePromiseOfItsKind) {
    using output_kinds::RefusedAt;
    const output_kinds::OutputKind& kind = GetParam();
    output_kinds::Place place{dir_, kind.device != nullptr ? kind.device : "out.dat",
                              std::string(200'000, 'n') + "\r\n"};
    const std::string name = kind.device != nullptr ? place.name : place.output().string();
    if (!output_kinds::findUserFor(kind, place)) GTEST_SKIP() << output_kinds::kNoOtherUser;
    kind.prepare(place);
    const auto run = [&]() -> std::string {
        OutputFile output;
        if (const ErrorCode error = output.open(name); error != 0) {
            return "refused at the open: " + errorText(error);
        }
        for (std::size_t at = 0; at < place.newContent.size(); at += 65'536) {
            if (const ErrorCode error =
                    output.write(std::string_view(place.newContent).substr(at, 65'536));
                error != 0) {
                return "write failed: " + errorText(error);
            }
        }
        if (kind.device == nullptr && kind.refusal == output_kinds::Refusal::none &&
            readFile(kind.target(place)) != (kind.existing ? output_kinds::kOld : "")) {
            return "the file changed before the commit";
        }
        if (const ErrorCode error = output.commit(); error != 0) {
            return "refused at the end: " + errorText(error);
        }
        return "committed";
    };
#ifdef _WIN32
    const std::string said = run();
#else
    const std::string said = kind.asAnotherUser ? test_support::runAs(place.user, run) : run();
#endif
    if (kind.refusal == output_kinds::Refusal::none) {
        EXPECT_EQ(said, "committed");
    } else {
        EXPECT_EQ(said, std::string(kind.refusedAt == RefusedAt::open ? "refused at the open: "
                                                                      : "refused at the end: ") +
                            errorText(output_kinds::errorCodeOf(kind.refusal)));
    }
    output_kinds::expectFilesAfter(kind, place, {});
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputKindTest, output_kinds::allKinds(),
                         [](const auto& test) { return std::string(test.param.name); });

// A file that another program changes while it is read: the state taken
// at the open shows it, whichever of size, content or attributes changed.
// The other program's handle is open before the input, as an editor's
// may be (on Windows the input then shares writing with it).
class ChangedInputTest : public test_support::TempFolderTest {
public:
    void SetUp() override {
        TempFolderTest::SetUp();
        writeFile(dir_ / "in.dat", kContent);
        writer_.open(dir_ / "in.dat", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(writer_.is_open());
    }
    void TearDown() override {
        writer_.close();
        TempFolderTest::TearDown();
    }
    std::string name() const { return (dir_ / "in.dat").string(); }
    // Writes `bytes` at `offset` through the other program's handle.
    void writeAt(std::streamoff offset, const std::string& bytes) {
        writer_.seekp(offset);
        writer_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        writer_.flush();
    }

protected:
    static inline const std::string kContent = "0123456789abcdef";
    std::fstream writer_;
};

struct InputChange {
    const char* name;
    std::function<void(ChangedInputTest&)> change;
};

void PrintTo(const InputChange& c, std::ostream* os) { *os << c.name; }

class InputChangeTest : public ChangedInputTest,
                        public ::testing::WithParamInterface<InputChange> {};

TEST_P(InputChangeTest, TheCheckFindsWhatChanged) {
    InputFile input;
    ASSERT_EQ(input.open(name()), 0);
    char buffer[8];
    ASSERT_EQ(input.read(buffer), 8);
    EXPECT_EQ(input.checkUnchanged(), 0);
    ASSERT_TRUE(test_support::changeUntilSeen(name(), [&] { GetParam().change(*this); }));
    EXPECT_EQ(input.checkUnchanged(), kChangedWhileRead);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InputChangeTest,
    ::testing::Values(
        InputChange{"SameSizeBeforeTheReadPosition",
                    [](ChangedInputTest& other) { other.writeAt(2, "XY"); }},
        InputChange{"SameSizeAfterTheReadPosition",
                    [](ChangedInputTest& other) { other.writeAt(12, "XY"); }},
        InputChange{"Grown", [](ChangedInputTest& other) { other.writeAt(16, "more"); }},
        InputChange{"CutShorter",
                    [](ChangedInputTest& other) { fs::resize_file(other.name(), 4); }},
        InputChange{"Attributes",
                    [](ChangedInputTest& other) {
                        fs::permissions(other.name(), fs::perms::owner_write,
                                        fs::perm_options::remove);
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

// A read past what a file cut shorter still holds fails as a change, not as
// the system's bare "input/output error".
TEST_F(ChangedInputTest, AReadBackPastACutIsAChange) {
    InputFile input;
    ASSERT_EQ(input.open(name()), 0);
    char buffer[8];
    ASSERT_EQ(input.readAt(buffer, 8), 8);
    ASSERT_TRUE(test_support::changeUntilSeen(name(), [&] { fs::resize_file(name(), 4); }));
    EXPECT_EQ(input.readAt(buffer, 8), -kChangedWhileRead);
    EXPECT_EQ(errorText(kChangedWhileRead), "Changed while it was read");
}

// A name's state follows links and tells files apart; nothing is there for
// a missing file.
TEST_F(ChangedInputTest, StateOfANameIsItsFilesState) {
    EXPECT_EQ(stateOf((dir_ / "missing.dat").string()), std::nullopt);
    const auto state = stateOf(name());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->size, kContent.size());
    EXPECT_EQ(state->identity, identityOf(name()));
    EXPECT_NE(state->modified, 0);
    EXPECT_EQ(stateOf(name()), state);
    writeFile(dir_ / "other.dat", kContent);
    EXPECT_NE(stateOf((dir_ / "other.dat").string()), state);
    // Only the change time moves when the attributes change; the content's
    // time moves with the content.
    ASSERT_TRUE(test_support::changeUntilSeen(name(), [&] {
        fs::permissions(name(), fs::perms::owner_write, fs::perm_options::remove);
    }));
    const auto attributes = stateOf(name());
    EXPECT_EQ(attributes->modified, state->modified);
    EXPECT_NE(attributes->changed, state->changed);
    ASSERT_TRUE(test_support::changeUntilSeen(name(), [&] { writeAt(0, "X"); }));
    EXPECT_NE(stateOf(name())->modified, state->modified);
#ifndef _WIN32
    fs::create_symlink(dir_ / "in.dat", dir_ / "link.dat");
    EXPECT_EQ(stateOf((dir_ / "link.dat").string()), stateOf(name()));
#endif
}

// Devices, pipes and terminals give what they give: no change is looked for.
TEST(InputFile, ADeviceIsNeverFoundChanged) {
#ifdef _WIN32
    const char* device = "NUL";
#else
    const char* device = "/dev/null";
#endif
    InputFile input;
    ASSERT_EQ(input.open(device), 0);
    char buffer[8];
    EXPECT_EQ(input.read(buffer), 0);
    EXPECT_EQ(input.checkUnchanged(), 0);
}

// Windows has no FIFOs, no hang-up signal nor sigaction(); its own cases
// are in file_io_windows_test.cpp.
#ifndef _WIN32
// A read that waits on a FIFO ends when a stop signal comes, also when the
// signal came just before the read began.
TEST(InputFile, WaitOnAFifoEndsAtAStopSignal) {
    const fs::path fifo =
        fs::temp_directory_path() / ("skarnveld-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, and silent: the reader waits for data.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    for (const bool before : {false, true}) {
        const InterruptWatch watch;
        InputFile input;
        ASSERT_EQ(input.open(fifo.string(), StopCheck(watch)), 0);
        if (before) std::raise(SIGINT);
        std::thread signaller([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGTERM);
        });
        char buffer[16];
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(input.read(buffer), -kStopped) << (before ? "signal before" : "signal during");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        signaller.join();
    }
    ::close(writer);
    fs::remove(fifo);
}

// A FIFO that no writer has opened yet is waited on, as by a plain open: its
// first read gives the writer's bytes, not an early end.
TEST(InputFile, FifoWithoutAWriterYetIsWaitedOn) {
    const fs::path fifo =
        fs::temp_directory_path() / ("skarnveld-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    InputFile input;
    ASSERT_EQ(input.open(fifo.string()), 0);
    std::thread writer([&fifo] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "abc", 3);
            ::close(fd);
        }
    });
    char buffer[16];
    EXPECT_EQ(input.read(buffer), 3);
    EXPECT_EQ(std::string_view(buffer, 3), "abc");
    EXPECT_EQ(input.read(buffer), 0);
    writer.join();
    fs::remove(fifo);
}

TEST(InterruptWatch, LeavesIgnoredSignalsIgnoredAndRestoresTheRest) {
    std::signal(SIGHUP, SIG_IGN);
    {
        const InterruptWatch watch;
        std::raise(SIGHUP);
        EXPECT_EQ(watch.signal(), 0);
        std::raise(SIGINT);
        EXPECT_EQ(watch.signal(), SIGINT);
    }
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    std::signal(SIGHUP, SIG_DFL);
}

class ScratchFileTest : public test_support::TempFolderTest {};

// A TMPDIR that names no folder is passed over for the system's temporary
// folder, so that setting aside a long line or a new content never fails on
// account of it.
TEST_F(ScratchFileTest, ScratchFilePassesOverATemporaryFolderThatIsNone) {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    writeFile(dir_ / "file", "");
    for (const fs::path& folder : {dir_ / "missing", dir_ / "file"}) {
        SCOPED_TRACE(folder.string());
        ::setenv("TMPDIR", folder.c_str(), 1);
        ScratchFile scratch;
        ASSERT_EQ(scratch.reset(), 0);
        ASSERT_EQ(scratch.append("set aside"), 0);
        char buffer[16];
        ASSERT_EQ(scratch.readAt(buffer, 0), 9);
        EXPECT_EQ(std::string_view(buffer, 9), "set aside");
    }
    if (before != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

#endif

}  // namespace
}  // namespace sys

#include "file_change.h"
#if defined(MARROWBY_PATH) && defined(HOLD_CALL_LIBRARY)
#include "held_call.h"
#endif
#include "left_behind.h"
#include "output_kinds.h"
#include "record_coder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "file_io.h"
#include "system_calls.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace marrowby {
namespace {

namespace fs = std::filesystem;

using test_support::readFile;
using test_support::writeFile;

std::string record(const std::string& text, std::size_t width) {
    return text.substr(0, width) + std::string(width - std::min(width, text.size()), ' ') + "\r\n";
}

struct Coded {
    std::string output;
    RecordResult result;
};

Coded codeMemory(const std::string& input, std::size_t width, std::size_t bufferSize) {
    Coded coded;
    coded.result = codeRecords(
        width, test_support::memoryReader(input),
        [&](std::string_view bytes) {
            coded.output.append(bytes);
            return 0;
        },
        {}, bufferSize);
    return coded;
}

struct LineEndCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // the lines the records must hold
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class LineEndTest : public ::testing::TestWithParam<LineEndCase> {};

// Every read buffer size, so that a CR LF straddles the buffer edge too.
TEST_P(LineEndTest, OneRecordPerLineWhateverTheBufferSize) {
    constexpr std::size_t kWidth = 5;
    const LineEndCase& c = GetParam();
    std::string expected;
    for (const std::string& line : c.lines) expected += record(line, kWidth);
    for (std::size_t bufferSize = 1; bufferSize <= c.input.size() + 1; ++bufferSize) {
        const Coded coded = codeMemory(c.input, kWidth, bufferSize);
        ASSERT_TRUE(coded.result.ok());
        EXPECT_EQ(coded.output, expected) << "buffer size " << bufferSize;
        EXPECT_EQ(coded.result.records, c.lines.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndTest,
    ::testing::Values(LineEndCase{"Empty", "", {}}, LineEndCase{"NoTerminator", "ab", {"ab"}},
                      LineEndCase{"CarriageReturn", "ab\r", {"ab"}},
                      LineEndCase{"CrLf", "ab\r\ncd\r\n", {"ab", "cd"}},
                      LineEndCase{"LastLineWithoutTerminator", "ab\r\ncd", {"ab", "cd"}},
                      LineEndCase{"EmptyLines", "\r\r\n\r", {"", "", ""}},
                      LineEndCase{"LoneLineFeedIsACharacter", "a\nb\r\n", {"a\nb"}},
                      LineEndCase{"LineFeedAfterCrLf", "a\r\n\nb\r\n", {"a", "\nb"}},
                      LineEndCase{"LineFeedOnlyFileIsOneLine", "ab\ncd\nef\n", {"ab\ncd"}},
                      LineEndCase{"ExactWidth", "abcde\r\n", {"abcde"}},
                      LineEndCase{"OneTooLong", "abcdef\r\n", {"abcde"}},
                      LineEndCase{"FarTooLong", std::string(100, 'x') + "\ry", {"xxxxx", "y"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CodeRecords, WidthZeroAndWriteFailure) {
    EXPECT_EQ(codeMemory("abc\rdef", 0, 2).output, "\r\n\r\n");
    const RecordResult full = codeRecords(
        5,
        [sent = false](std::span<char> buffer) mutable -> std::ptrdiff_t {
            if (sent) return 0;
            sent = true;
            buffer[0] = 'a';
            return 1;
        },
        [](std::string_view) { return ENOSPC; });
    EXPECT_EQ(full.failure, RecordResult::Failure::write);
    EXPECT_EQ(full.error, ENOSPC);
    const RecordResult unreadable = codeRecords(
        5, [](std::span<char>) -> std::ptrdiff_t { return -EISDIR; },
        [](std::string_view) { return 0; });
    EXPECT_EQ(unreadable.failure, RecordResult::Failure::read);
}

TEST(FileSet, NamesInOrder) {
    EXPECT_EQ(sourceFileName(0), "platoon00.oob");
    EXPECT_EQ(sourceFileName(9), "platoon09.oob");
    EXPECT_EQ(sourceFileName(22), "platoon22.oob");
    EXPECT_EQ(sourceFileName(23), "Weapon.pdt");
    EXPECT_EQ(recordFileName(0), "platoon00.obx");
    EXPECT_EQ(recordFileName(10), "platoon10.obx");
    EXPECT_EQ(recordFileName(23), "weapon.pdx");
}

// What the system says of a folder read or written as a file.
std::string folderReason() {
#ifdef _WIN32
    return sys::errorText(ERROR_ACCESS_DENIED);
#else
    return "Is a directory";
#endif
}

class CodeFilesTest : public test_support::TempFolderTest {
protected:
    std::vector<std::string> code(const CoderProfile& profile) {
        std::vector<std::string> texts;
        codeFiles(
            profile, [&](std::string_view text) { texts.emplace_back(text); }, dir_);
        return texts;
    }

    // Nothing but the named files may be in the folder afterwards.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CodeFilesTest, CodesTheWholeSetInOrder) {
    std::vector<std::string> expectedRecords(kFileSetSize);
    std::size_t lines = 0;
    for (int i = 0; i < kFileSetSize; ++i) {
        std::string source;
        for (int line = 0; line <= i % 4; ++line) {
            const std::string text = std::string(static_cast<std::size_t>(i * 20 + line),
                                                 static_cast<char>('a' + i % 26));
            source += text + "\r\n";
            expectedRecords[static_cast<std::size_t>(i)] +=
                record(text, kQuendricProfile.recordWidth);
            ++lines;
        }
        writeFile(dir_ / sourceFileName(i), source);
    }
    // Names that are not in the set are never read.
    writeFile(dir_ / "platoon23.oob", "x\r\n");
    writeFile(dir_ / "platoon1.oob", "x\r\n");
#ifndef _WIN32  // where names differ in case only, it is Weapon.pdt itself
    writeFile(dir_ / "weapon.pdt", "x\r\n");
#endif

    const std::vector<std::string> texts = code(kQuendricProfile);
    ASSERT_EQ(texts.size(), lines + 1);
    for (std::size_t i = 0; i < lines; ++i) {
        EXPECT_EQ(texts[i], "Code Lines :  " + std::to_string(i + 1));
    }
    EXPECT_EQ(texts.back(), "  " + std::to_string(lines) + " lines coded for Quendric");
    for (int i = 0; i < kFileSetSize; ++i) {
        EXPECT_EQ(readFile(dir_ / recordFileName(i)), expectedRecords[static_cast<std::size_t>(i)])
            << recordFileName(i);
    }
    EXPECT_FALSE(fs::exists(dir_ / "platoon23.obx"));
    EXPECT_FALSE(fs::exists(dir_ / "platoon1.obx"));
#ifdef _WIN32
    EXPECT_EQ(listing().size(), 2u * kFileSetSize + 2);
#else
    EXPECT_EQ(listing().size(), 2u * kFileSetSize + 3);
#endif

    // A second press rewrites the same files and counts from 0 again.
    const std::vector<std::string> again = code(kJessamarProfile);
    ASSERT_EQ(again.size(), lines + 1);
    EXPECT_EQ(again.front(), "Code Lines :  1");
    EXPECT_EQ(again.back(), "  " + std::to_string(lines) + " lines coded for Jessamar");
    EXPECT_EQ(readFile(dir_ / "weapon.pdx").size(), (kJessamarProfile.recordWidth + 2) * 4);
}

TEST_F(CodeFilesTest, NoSourcesCodesNothing) {
    writeFile(dir_ / "platoon04.obx", "left from before");
    EXPECT_EQ(code(kMorvale2Profile), std::vector<std::string>{"  0 lines coded for Morvale 2"});
    EXPECT_EQ(listing(), std::vector<std::string>{"platoon04.obx"});
    EXPECT_EQ(readFile(dir_ / "platoon04.obx"), "left from before");
}

TEST_F(CodeFilesTest, EmptySourceGivesEmptyRecordFile) {
    writeFile(dir_ / "platoon00.oob", "");
    EXPECT_EQ(code(kMorvale2Profile), std::vector<std::string>{"  0 lines coded for Morvale 2"});
    EXPECT_TRUE(fs::exists(dir_ / "platoon00.obx"));
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), "");
}

// A source that cannot be read and a record file that cannot be written are
// named in the summary, their records are not counted, and the record files
// from before stay as they were.
TEST_F(CodeFilesTest, FailuresAreNamedAndLeaveOldRecordsAlone) {
    writeFile(dir_ / "platoon00.oob", "one\r\n");
    fs::create_directory(dir_ / "platoon01.oob");
    writeFile(dir_ / "platoon01.obx", "old records");
    writeFile(dir_ / "platoon02.oob", "a\r\nb\r\n");
    fs::create_directory(dir_ / "platoon02.obx");
    writeFile(dir_ / "Weapon.pdt", "w");

    const std::vector<std::string> texts = code(kQuendricProfile);
    EXPECT_EQ(texts.back(), "  2 lines coded for Quendric; could not read platoon01.oob (" +
                                folderReason() + "); could not write platoon02.obx (" +
                                folderReason() + ")");
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), record("one", 380));
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), "old records");
    EXPECT_TRUE(fs::is_directory(dir_ / "platoon02.obx"));
    EXPECT_EQ(readFile(dir_ / "weapon.pdx"), record("w", 380));
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"Weapon.pdt", "platoon00.obx", "platoon00.oob",
                                        "platoon01.obx", "platoon01.oob", "platoon02.obx",
                                        "platoon02.oob", "weapon.pdx"}));
}

#ifndef _WIN32
// A record file that leads to a source of the set, by a symbolic or a hard
// link, is refused and named; the source stays as it was, and the rest of
// the set is coded.
TEST_F(CodeFilesTest, RecordFileThatIsASourceIsRefused) {
    writeFile(dir_ / "platoon03.oob", "three\r\n");
    writeFile(dir_ / "platoon04.oob", "four\r\n");
    writeFile(dir_ / "Weapon.pdt", "w\r\n");
    fs::create_symlink("platoon03.oob", dir_ / "platoon03.obx");
    fs::create_hard_link(dir_ / "platoon03.oob", dir_ / "weapon.pdx");

    EXPECT_EQ(code(kQuendricProfile).back(),
              "  1 lines coded for Quendric; could not write platoon03.obx (Is one of the files "
              "being read), weapon.pdx (Is one of the files being read)");
    EXPECT_EQ(readFile(dir_ / "platoon03.oob"), "three\r\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "platoon03.obx"));
    EXPECT_EQ(readFile(dir_ / "platoon04.obx"), record("four", 380));
}

#endif

// How a record file gets written: by the conversion called here, or by the
// built program's --code, as a script runs it.
enum class Coder { conversion, program };

class RecordFileKindTest
    : public CodeFilesTest,
      public ::testing::WithParamInterface<std::tuple<output_kinds::OutputKind, Coder>> {
protected:
    struct Said {
        std::string summary;
        std::string err;
        int status = 0;
    };

    Said codeWith(Coder coder, [[maybe_unused]] const output_kinds::Place& place,
                  [[maybe_unused]] bool asAnotherUser) {
        Said said;
        if (coder == Coder::conversion) {
            const auto work = [&] {
                std::string last;
                codeFiles(
                    kQuendricProfile, [&](std::string_view text) { last = text; }, dir_);
                return last;
            };
#ifdef _WIN32
            said.summary = work();
#else
            said.summary = asAnotherUser ? test_support::runAs(place.user, work) : work();
#endif
            return said;
        }
#ifdef MARROWBY_PATH
        const std::string streams = dir_.string() + ".";
        const std::string command =
            "cd '" + dir_.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
            (asAnotherUser ? test_support::startingAsInShell(place.user) : "") +
            "'" MARROWBY_PATH "' --code quendric > '" + streams + "out' 2> '" + streams +
            "err' < /dev/null";
        const int raw = std::system(command.c_str());
        said.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        said.summary = readFile(streams + "out");
        said.err = readFile(streams + "err");
        fs::remove(streams + "out");
        fs::remove(streams + "err");
        if (said.summary.ends_with('\n')) {
            said.summary.pop_back();
        } else {
            ADD_FAILURE() << "the summary does not end its line: " << said.summary;
        }
#endif
        return said;
    }
};

// Each kind of output a user may name, as a record file: its source is
// coded, the summary names a refusal with the system's reason, and the
// files are then as the kind says.
TEST_P(RecordFileKindTest, KeepsThePromiseOfItsKind) {
    const auto& [kind, coder] = GetParam();
    if (kind.device != nullptr) GTEST_SKIP() << "a record file's name is the set's own";
#ifndef MARROWBY_PATH
    if (coder == Coder::program) GTEST_SKIP() << "no program built to run";
#endif
    output_kinds::Place place{dir_, "weapon.pdx", record("w", 380)};
    if (!output_kinds::findUserFor(kind, place)) GTEST_SKIP() << output_kinds::kNoOtherUser;
    writeFile(dir_ / "Weapon.pdt", "w\r\n");
    kind.prepare(place);
    const Said said = codeWith(coder, place, kind.asAnotherUser);
    if (kind.refusal == output_kinds::Refusal::none) {
        EXPECT_EQ(said.summary, "  1 lines coded for Quendric");
        EXPECT_EQ(said.status, 0);
    } else {
        EXPECT_EQ(said.summary, "  0 lines coded for Quendric; could not write weapon.pdx (" +
                                    sys::errorText(output_kinds::errorCodeOf(kind.refusal)) + ")");
        EXPECT_EQ(said.status, coder == Coder::program ? 1 : 0);
    }
    EXPECT_EQ(said.err, "");
    output_kinds::expectFilesAfter(kind, place, {"Weapon.pdt"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordFileKindTest,
                         ::testing::Combine(output_kinds::allKinds(),
                                            ::testing::Values(Coder::conversion, Coder::program)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) == Coder::conversion ? "Conversion"
                                                                                  : "Program");
                         });

// What stands at a source's name but is no regular file is named as
// unreadable at once, without waiting for data, and the run goes on.
struct OddSourceCase {
    const char* name;
    void (*make)(const fs::path&);
    std::string reason;
};

void PrintTo(const OddSourceCase& c, std::ostream* os) { *os << c.name; }

class OddSourceTest : public CodeFilesTest, public ::testing::WithParamInterface<OddSourceCase> {};

TEST_P(OddSourceTest, NamedUnreadableWithoutBlocking) {
    const fs::path odd = dir_ / "platoon01.oob";
    GetParam().make(odd);
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon01.obx", "old records");
    writeFile(dir_ / "Weapon.pdt", "w\r\n");

    std::stop_source stop;
    auto run = std::async(std::launch::async, [this, token = stop.get_token()] {
        std::vector<std::string> texts{""};
        codeFiles(
            kQuendricProfile, [&](std::string_view text) { texts.emplace_back(text); }, dir_,
            token);
        return texts;
    });
    if (run.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "the conversion blocks on " << GetParam().name;
        // End it all the same: a blocked reader of a FIFO gets its end of
        // file, an endless device the stop.
        stop.request_stop();
#ifndef _WIN32
        const int writer = ::open(odd.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
#endif
    }
    EXPECT_EQ(run.get().back(), std::string("  2 lines coded for Quendric; could not read "
                                            "platoon01.oob (") +
                                    GetParam().reason + ")");
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), "old records");
    EXPECT_EQ(readFile(dir_ / "weapon.pdx"), record("w", 380));
}

const OddSourceCase kOddSources[] = {
#ifndef _WIN32  // no FIFOs, and no device under a file's name
    OddSourceCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                  "Not a regular file"},
    OddSourceCase{"Device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                  "Not a regular file"},
#endif
    OddSourceCase{"Folder", [](const fs::path& p) { fs::create_directory(p); }, folderReason()},
};

INSTANTIATE_TEST_SUITE_P(Cases, OddSourceTest, ::testing::ValuesIn(kOddSources),
                         [](const auto& test) { return std::string(test.param.name); });

// A stop in the middle of a file: the record files finished before stay,
// the one under way keeps its previous content, nothing more is coded and
// no summary is given.
TEST_F(CodeFilesTest, StopMidFileKeepsFinishedFilesAndTheOldOne) {
    writeFile(dir_ / "platoon00.oob", "a\r\nb\r\nc\r\n");
    std::string many;
    for (int i = 0; i < 10; ++i) many += "line\r\n";
    writeFile(dir_ / "platoon01.oob", many);
    writeFile(dir_ / "platoon01.obx", "old records");
    writeFile(dir_ / "platoon02.oob", "x\r\n");

    std::stop_source stop;
    std::vector<std::string> texts;
    codeFiles(
        kMorvale2Profile,
        [&](std::string_view text) {
            texts.emplace_back(text);
            if (texts.size() == 5) stop.request_stop();
        },
        dir_, stop.get_token());
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts.back(), "Code Lines :  5");
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"),
              record("a", 392) + record("b", 392) + record("c", 392));
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), "old records");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"platoon00.obx", "platoon00.oob", "platoon01.obx",
                                        "platoon01.oob", "platoon02.oob"}));

    // A stop asked for before the start codes nothing at all.
    std::stop_source early;
    early.request_stop();
    texts.clear();
    codeFiles(
        kMorvale2Profile, [&](std::string_view text) { texts.emplace_back(text); }, dir_,
        early.get_token());
    EXPECT_TRUE(texts.empty());
}

// The layer's own steps look at the stop too: one that lands while a record
// file is being synced, before it takes the old one's place, keeps the old
// one and ends the run as stopped, as a signal does in the console form.
TEST_F(CodeFilesTest, StopDuringTheSyncOfARecordFileKeepsItsOldContent) {
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon01.oob", "b\r\n");
    writeFile(dir_ / "platoon01.obx", "old records");
    static std::stop_source* stopAtSecondSync = nullptr;
    static int syncs = 0;
    std::stop_source stop;
    stopAtSecondSync = &stop;
    syncs = 0;
    sys::detail::systemCalls().sync = [](sys::detail::NativeFile file) {
        if (++syncs == 2) stopAtSecondSync->request_stop();
        return sys::detail::nativeSystemCalls().sync(file);
    };
    std::vector<std::string> texts;
    const CodingResult result = codeFiles(
        kQuendricProfile, [&](std::string_view text) { texts.emplace_back(text); }, dir_,
        sys::StopCheck(stop.get_token()));
    sys::detail::systemCalls() = sys::detail::nativeSystemCalls();
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), record("a", 380));
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), "old records");
    EXPECT_EQ(listing(), (std::vector<std::string>{"platoon00.obx", "platoon00.oob",
                                                   "platoon01.obx", "platoon01.oob"}));
}

// Only a source that is not there is passed over; one that the system
// refuses to open for any other reason is named as not read.
TEST_F(CodeFilesTest, SourceThatCannotBeOpenedForAnotherReasonIsNamed) {
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon01.oob", "b\r\n");
#ifdef _WIN32
    static constexpr sys::ErrorCode kRefused = ERROR_FILENAME_EXCED_RANGE;
#else
    static constexpr sys::ErrorCode kRefused = ENAMETOOLONG;
#endif
    sys::detail::systemCalls().openToRead = [](const std::string& name,
                                               sys::detail::NativeFile& file) {
        if (name.ends_with("platoon01.oob")) return kRefused;
        return sys::detail::nativeSystemCalls().openToRead(name, file);
    };
    std::string last;
    const CodingResult result = codeFiles(
        kQuendricProfile, [&](std::string_view text) { last = text; }, dir_);
    sys::detail::systemCalls() = sys::detail::nativeSystemCalls();
    EXPECT_EQ(result.failures, 1u);
    EXPECT_EQ(last, "  1 lines coded for Quendric; could not read platoon01.oob (" +
                        sys::errorText(kRefused) + ")");
    EXPECT_FALSE(fs::exists(dir_ / "platoon01.obx"));
}

// A file that writing a record file left beside it and could not remove is
// named in the summary with the system's reason, as the old records or as a
// temporary, and counts as a failure (a script sees status 1).
class LeftBehindTest : public CodeFilesTest,
                       public ::testing::WithParamInterface<left_behind::Case> {};

TEST_P(LeftBehindTest, FilesLeftBesideARecordFileAreNamed) {
    using left_behind::Left;
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon00.obx", "old records");
    std::string last;
    CodingResult result;
    std::string temporary;
    std::string backup;
    {
        const left_behind::System system(GetParam());
        result = codeFiles(
            kQuendricProfile, [&](std::string_view text) { last = text; }, dir_);
        temporary = system.temporary();
        backup = system.backup();
    }
    const auto pathOf = [](const std::string& name) {
        return fs::path(std::u8string(name.begin(), name.end()));
    };
    const std::string reason = " (" + sys::errorText(left_behind::kFailure) + ")";
    const std::string inPlace =
        " (" + sys::errorText(left_behind::kFailure) + "; the new records are in place)";
    std::vector<std::string> names = {"platoon00.oob"};
    switch (GetParam().left) {
    case Left::temporary:
        EXPECT_EQ(last, "  0 lines coded for Quendric; could not write platoon00.obx" + reason +
                            "; could not remove " + temporary + reason);
        EXPECT_EQ(result.failures, 2u);
        EXPECT_EQ(readFile(dir_ / "platoon00.obx"), "old records");
        EXPECT_EQ(readFile(pathOf(temporary)), record("a", 380));
        names.push_back("platoon00.obx");
        names.push_back(pathOf(temporary).filename().string());
        break;
    case Left::oldAfterSuccess:
    case Left::oldBesideUnlastingName: {
        // The record file is new, and named too where its name may not last.
        const bool lasting = GetParam().left == Left::oldAfterSuccess;
        EXPECT_EQ(last, "  1 lines coded for Quendric" +
                            (lasting ? "" : "; could not write platoon00.obx" + inPlace) +
                            "; the old records are left in " + backup + inPlace);
        EXPECT_EQ(result.failures, lasting ? 1u : 2u);
        EXPECT_EQ(readFile(dir_ / "platoon00.obx"), record("a", 380));
        EXPECT_EQ(readFile(pathOf(backup)), "old records");
        names.push_back("platoon00.obx");
        names.push_back(pathOf(backup).filename().string());
        break;
    }
    case Left::oldAfterFailure:
        EXPECT_EQ(last, "  0 lines coded for Quendric; could not write platoon00.obx (" +
                            sys::errorText(left_behind::kFailure) + "; the new records are in " +
                            temporary + "); the old records are left in " + backup + reason);
        EXPECT_EQ(result.failures, 2u);
        EXPECT_EQ(readFile(pathOf(temporary)), record("a", 380));
        EXPECT_EQ(readFile(pathOf(backup)), "old records");
        names.push_back(pathOf(temporary).filename().string());
        names.push_back(pathOf(backup).filename().string());
        break;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(), names);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeftBehindTest, ::testing::ValuesIn(left_behind::kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What the layer did, in order, as the tests below watch it through the
// table: the names taken, the names made to last (with what each call
// served: its folder, or its file), and the summary.
std::vector<std::string> events;

std::string placedEvent(const std::string& target) {
    return "placed " + fs::path(std::u8string(target.begin(), target.end())).filename().string();
}

class FolderSyncTest : public CodeFilesTest {
protected:
    void SetUp() override {
        CodeFilesTest::SetUp();
        events.clear();
        sys::detail::SystemCalls& table = sys::detail::systemCalls();
        table.putInPlace = [](const std::string& temporary, const std::string& target,
                              const std::string& backup, sys::detail::Placed& placed) {
            const sys::ErrorCode error =
                sys::detail::nativeSystemCalls().putInPlace(temporary, target, backup, placed);
            if (error == 0) events.push_back(placedEvent(target));
            return error;
        };
        table.syncPlaced = [](const std::string& placed, bool& wholeFolder) {
            const sys::ErrorCode error =
                sys::detail::nativeSystemCalls().syncPlaced(placed, wholeFolder);
            const fs::path name(std::u8string(placed.begin(), placed.end()));
            events.push_back("synced " + (wholeFolder ? name.parent_path() : name).string());
            return syncFails ? kIoError : error;
        };
    }
    void TearDown() override {
        sys::detail::systemCalls() = sys::detail::nativeSystemCalls();
        syncFails = false;
        CodeFilesTest::TearDown();
    }
    CodingResult codeNoting(std::string& summary) {
        return codeFiles(
            kQuendricProfile,
            [&](std::string_view text) {
                summary = text;
                if (!text.starts_with("Code Lines")) events.push_back("summary");
            },
            dir_);
    }

#ifdef _WIN32
    static constexpr sys::ErrorCode kIoError = ERROR_GEN_FAILURE;
#else
    static constexpr sys::ErrorCode kIoError = EIO;
#endif
    static inline bool syncFails = false;
};

// The record files' names are made to last after the last record file took
// its name and before the summary says they are coded: each folder synced
// once on Linux (a record file that is a link leads to its target's folder,
// synced as well), each record file flushed on Windows.
TEST_F(FolderSyncTest, NamesAreMadeToLastAfterTheLastRecordFileAndBeforeTheSummary) {
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon01.oob", "b\r\n");
    writeFile(dir_ / "platoon01.obx", "old records");
    std::vector<std::string> expected = {"placed platoon00.obx", "placed platoon01.obx"};
#ifdef _WIN32
    const std::vector<fs::path> lasting = {dir_ / "platoon00.obx", dir_ / "platoon01.obx"};
#else
    fs::create_directory(dir_ / "elsewhere");
    writeFile(dir_ / "Weapon.pdt", "w\r\n");
    fs::create_symlink("elsewhere/weapon.dat", dir_ / "weapon.pdx");
    expected.push_back("placed weapon.dat");
    const std::vector<fs::path> lasting = {dir_, dir_ / "elsewhere"};
#endif
    std::string summary;
    const CodingResult result = codeNoting(summary);
    EXPECT_EQ(result.failures, 0u);
    ASSERT_GE(events.size(), expected.size() + 1);
    const auto lastPlaced = events.begin() + static_cast<std::ptrdiff_t>(expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), lastPlaced), expected);
    EXPECT_EQ(events.back(), "summary");
    std::vector<fs::path> synced;
    for (auto event = lastPlaced; event + 1 != events.end(); ++event) {
        ASSERT_TRUE(event->starts_with("synced ")) << *event;
        synced.emplace_back(event->substr(7));
    }
    ASSERT_EQ(synced.size(), lasting.size());
    // By the layer's identity: Windows gives a replaced file's final path,
    // which the library's equivalent() does not take.
    const auto identity = [](const fs::path& path) {
        const std::u8string name = path.u8string();
        return sys::identityOf(std::string(name.begin(), name.end()));
    };
    for (std::size_t at = 0; at < synced.size(); ++at) {
        EXPECT_TRUE(identity(synced[at]) && identity(synced[at]) == identity(lasting[at]))
            << synced[at];
    }
}

// A record file whose name could not be made to last (its folder not
// synced) is named as not written: it is in place, but a crash may yet take
// it back.
TEST_F(FolderSyncTest, ARecordFileWhoseNameCannotBeMadeToLastIsNamedAsInPlace) {
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon02.oob", "b\r\n");
    writeFile(dir_ / "platoon02.obx", "old records");
    syncFails = true;
    std::string summary;
    const CodingResult result = codeNoting(summary);
    const std::string reason = sys::errorText(kIoError) + "; the new records are in place";
    EXPECT_EQ(summary, "  2 lines coded for Quendric; could not write platoon00.obx (" + reason +
                           "), platoon02.obx (" + reason + ")");
    EXPECT_EQ(result.failures, 2u);
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), record("a", 380));
    EXPECT_EQ(readFile(dir_ / "platoon02.obx"), record("b", 380));
}

// A source that another program changes while it is read gives no record
// file: the old one stays, the summary names the source, and the rest of
// the set is coded. The other program had the file open before the run.
TEST_F(CodeFilesTest, ASourceChangedWhileItIsReadGivesNoRecordFile) {
    writeFile(dir_ / "platoon00.oob", "a\r\n");
    writeFile(dir_ / "platoon01.oob", "b\r\nc\r\n");
    writeFile(dir_ / "platoon01.obx", "old records");
    writeFile(dir_ / "Weapon.pdt", "w\r\n");
    static std::fstream* other = nullptr;
    static std::string changed;
    static sys::detail::NativeFile watched = sys::detail::kNoFile;
    std::fstream writer(dir_ / "platoon01.oob", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(writer.is_open());
    other = &writer;
    changed = (dir_ / "platoon01.oob").string();
    watched = sys::detail::kNoFile;
    sys::detail::SystemCalls& table = sys::detail::systemCalls();
    table.openToRead = [](const std::string& name, sys::detail::NativeFile& file) {
        const sys::ErrorCode error = sys::detail::nativeSystemCalls().openToRead(name, file);
        if (error == 0 && name.ends_with("platoon01.oob")) watched = file;
        return error;
    };
    // The first read of the source gives its bytes; then the other program
    // writes over them, keeping the size.
    table.read = [](sys::detail::NativeFile file, std::span<char> buffer,
                    const sys::StopCheck& stop, sys::detail::ReadWay& way) {
        const std::ptrdiff_t n = sys::detail::nativeSystemCalls().read(file, buffer, stop, way);
        if (file == watched) {
            watched = sys::detail::kNoFile;
            EXPECT_TRUE(test_support::changeUntilSeen(changed, [] {
                other->seekp(0);
                other->write("B", 1);
                other->flush();
            }));
        }
        return n;
    };
    std::string summary;
    const CodingResult result = codeFiles(
        kQuendricProfile, [&](std::string_view text) { summary = text; }, dir_);
    sys::detail::systemCalls() = sys::detail::nativeSystemCalls();
    EXPECT_EQ(summary,
              "  2 lines coded for Quendric; could not read platoon01.oob (Changed while "
              "it was read)");
    EXPECT_EQ(result.failures, 1u);
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), "old records");
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), record("a", 380));
    EXPECT_EQ(readFile(dir_ / "weapon.pdx"), record("w", 380));
}

#if defined(MARROWBY_PATH) && defined(HOLD_CALL_LIBRARY)
// The built `marrowby --code`, as a script runs it, while another program
// rewrites a source it is reading (the second read of it is held until the
// rewrite is seen): that record file keeps its old content, the summary
// names the source and the status is 1; the rest of the set is coded.
TEST_F(CodeFilesTest, ASourceRewrittenDuringCodeIsNamedAndGivesStatusOne) {
    const auto lines = [](const std::string& text) {
        std::string source;
        for (int i = 0; i < 20'000; ++i) source += text + std::to_string(i % 10) + "\r\n";
        return source;
    };
    writeFile(dir_ / "platoon00.oob", lines("first version "));
    writeFile(dir_ / "platoon00.obx", "old records");
    writeFile(dir_ / "platoon01.oob", "b\r\n");
    writeFile(dir_ / "Weapon.pdt", "w\r\n");
    const std::string streams = dir_.string() + ".";
    test_support::HeldCall hold(dir_.string() + ".hold", dir_ / "platoon00.oob", "read", 2);
    const std::string command = "cd '" + dir_.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                hold.environment() + "'" MARROWBY_PATH "' --code quendric > '" +
                                streams + "out' 2> '" + streams + "err' < /dev/null";
    auto running = std::async(std::launch::async, [&] { return std::system(command.c_str()); });
    const bool held = hold.waitUntilHeld(running);
    EXPECT_TRUE(held) << "marrowby did not read the source twice";
    if (held) {
        EXPECT_TRUE(test_support::changeUntilSeen((dir_ / "platoon00.oob").string(), [&] {
            writeFile(dir_ / "platoon00.oob", lines("other version "));
        }));
        hold.release();
    }
    const int raw = running.get();
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_EQ(readFile(streams + "out"),
              "  2 lines coded for Quendric; could not read "
              "platoon00.oob (Changed while it was read)\n");
    EXPECT_EQ(readFile(streams + "err"), "");
    fs::remove(streams + "out");
    fs::remove(streams + "err");
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), "old records");
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), record("b", 380));
    EXPECT_EQ(readFile(dir_ / "weapon.pdx"), record("w", 380));
}
#endif

}  // namespace
}  // namespace marrowby

// The file layer's rules under every failure its primitives can give: each
// entry of the table that the rules call is made to fail (or a stop is
// asked for) at each place it is called, on each kind of output, and the
// output must then be the old file or the new one byte for byte (after a
// stop, the old one until the new one takes its place), a result of 0 only
// with the new one, the failure named by its own code, and no file left
// beside it. The same cases run on Linux and on the Windows build.
// The system's own partial failures of putting a file in place (Windows'
// ReplaceFileW) are played by the table's entries with their documented
// side effects.
#include "file_io.h"
#include "output_run.h"
#include "system_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace sys {
namespace {

namespace fs = std::filesystem;
using detail::Failure;
using detail::FileFacts;
using detail::NativeFile;
using detail::Placed;
using detail::SystemCalls;
using test_support::namesIn;
using test_support::readFile;
using test_support::writeFile;

#ifdef _WIN32
constexpr ErrorCode kIoError = ERROR_GEN_FAILURE;
constexpr ErrorCode kDiskFull = ERROR_DISK_FULL;
constexpr ErrorCode kForbidden = ERROR_ACCESS_DENIED;
constexpr ErrorCode kUnsupported = ERROR_NOT_SUPPORTED;
constexpr ErrorCode kBusy = ERROR_SHARING_VIOLATION;
constexpr ErrorCode kOldNotRemoved = ERROR_UNABLE_TO_REMOVE_REPLACED;
constexpr ErrorCode kOldGone = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
constexpr ErrorCode kOldRenamed = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
#else
constexpr ErrorCode kIoError = EIO;
constexpr ErrorCode kDiskFull = ENOSPC;
constexpr ErrorCode kForbidden = EACCES;
constexpr ErrorCode kUnsupported = ENOSYS;
// Linux's rename has no partial failures, and nothing holds a file the way
// a Windows scanner does; the same rules are driven with codes of the
// test's own, which its classify() calls what Windows' would be.
constexpr ErrorCode kBusy = 0x30000001;
constexpr ErrorCode kOldNotRemoved = 0x30000002;
constexpr ErrorCode kOldGone = 0x30000003;
constexpr ErrorCode kOldRenamed = 0x30000004;
#endif

const SystemCalls& native() { return detail::nativeSystemCalls(); }

// The entries a case can make fail.
enum class Call {
    lookAt,
    lookAtOpen,
    lookAtName,
    readLink,
    outputTarget,
    openToWrite,
    close,
    createUnnamed,
    nameUnnamed,
    createHidden,
    keepAttributes,
    keepWhenClosed,
    createScratch,
    readAt,
    write,
    writeAt,
    reserve,
    cutToLength,
    sync,
    putInPlace,
    syncPlaced,
    moveInPlace,
    remove,
    count
};
constexpr const char* kCallNames[] = {"lookAt",        "lookAtOpen",     "lookAtName",
                                      "readLink",      "outputTarget",   "openToWrite",
                                      "close",         "createUnnamed",  "nameUnnamed",
                                      "createHidden",  "keepAttributes", "keepWhenClosed",
                                      "createScratch", "readAt",         "write",
                                      "writeAt",       "reserve",        "cutToLength",
                                      "sync",          "putInPlace",     "syncPlaced",
                                      "moveInPlace",   "remove"};
static_assert(std::size(kCallNames) == static_cast<std::size_t>(Call::count));

// One call, in the order the run made it; `onOldFile`: a write to the
// existing output opened for writing (a copy over it).
struct Step {
    Call call;
    bool onOldFile = false;
};

// What the current case does to the table: the calls counted and in their
// order, the one that fails or asks for the stop, and the folder locked
// against new files.
struct Plan {
    std::array<int, static_cast<std::size_t>(Call::count)> counts{};
    std::vector<Step> trace;
    NativeFile oldFile = detail::kNoFile;  // the existing output, opened for writing
    Call call = Call::count;
    int nth = 0;
    int times = 1;  // how many calls from the nth on fail
    ErrorCode error = 0;
    std::stop_source* stopInstead = nullptr;
    bool folderLocked = false;  // every folder but the scratch folder
    long diskRoom = -1;         // bytes that writes may still add, or -1 for no limit
    unsigned paused = 0;
    int pauses = 0;
} plan;

// The error the call at hand fails with, or 0; a stop asked for instead
// lets the call go on.
ErrorCode fault(Call call, bool onOldFile = false) {
    const int n = ++plan.counts[static_cast<std::size_t>(call)];
    plan.trace.push_back({call, onOldFile});
    if (call != plan.call || n < plan.nth || n - plan.nth >= plan.times) return 0;
    if (plan.stopInstead != nullptr) {
        plan.stopInstead->request_stop();
        return 0;
    }
    return plan.error;
}

template <Call C, auto Member, typename F>
struct Wrapped;
template <Call C, auto Member, typename R, typename... A>
struct Wrapped<C, Member, R (*)(A...)> {
    static R call(A... args) {
        if constexpr (C == Call::close) {
            // A close that fails has closed all the same.
            const R closed = (native().*Member)(args...);
            const ErrorCode error = fault(C);
            return error != 0 ? error : closed;
        } else {
            if (const ErrorCode error = fault(C); error != 0) {
                if constexpr (std::is_same_v<R, std::ptrdiff_t>) {
                    return -static_cast<std::ptrdiff_t>(error);
                } else {
                    return error;
                }
            }
            return (native().*Member)(args...);
        }
    }
};
#define WRAP(name) \
    calls.name = Wrapped<Call::name, &SystemCalls::name, decltype(SystemCalls::name)>::call

// A disk with room for plan.diskRoom more bytes: a write past it writes
// what fits, and the next one fails.
std::ptrdiff_t takeRoom(std::size_t wanted) {
    if (plan.diskRoom < 0) return static_cast<std::ptrdiff_t>(wanted);
    if (plan.diskRoom == 0) return -static_cast<std::ptrdiff_t>(kDiskFull);
    const auto fits = std::min<std::size_t>(wanted, static_cast<std::size_t>(plan.diskRoom));
    plan.diskRoom -= static_cast<long>(fits);
    return static_cast<std::ptrdiff_t>(fits);
}

std::ptrdiff_t writeOnDisk(NativeFile file, std::string_view bytes, const StopCheck& stop,
                           bool waits) {
    if (const ErrorCode error = fault(Call::write); error != 0) return -error;
    const std::ptrdiff_t fits = takeRoom(bytes.size());
    if (fits < 0) return fits;
    return native().write(file, bytes.substr(0, static_cast<std::size_t>(fits)), stop, waits);
}

std::ptrdiff_t writeAtOnDisk(NativeFile file, std::string_view bytes, std::uint64_t offset) {
    if (const ErrorCode error = fault(Call::writeAt, file == plan.oldFile); error != 0)
        return -error;
    const std::ptrdiff_t fits = takeRoom(bytes.size());
    if (fits < 0) return fits;
    return native().writeAt(file, bytes.substr(0, static_cast<std::size_t>(fits)), offset);
}

ErrorCode openToWriteNoted(const std::string& name, NativeFile held, NativeFile& file,
                           bool* readable) {
    if (const ErrorCode error = fault(Call::openToWrite); error != 0) return error;
    const ErrorCode error = native().openToWrite(name, held, file, readable);
    if (error == 0) plan.oldFile = file;
    return error;
}

// Whether a file of that name would be made in a locked folder: any but
// the scratch folder, where old content that could not be put back is kept.
bool isInLocked(const std::string& name) {
    const std::size_t at = name.find_last_of(native().separators());
    return plan.folderLocked &&
           (at == std::string::npos || name.substr(0, at) != native().scratchFolder());
}

ErrorCode createHiddenIn(const std::string& name, NativeFile& file) {
    if (const ErrorCode error = fault(Call::createHidden); error != 0) return error;
    if (isInLocked(name)) return kForbidden;
    return native().createHidden(name, file);
}

ErrorCode nameUnnamedIn(NativeFile file, const std::string& name) {
    if (const ErrorCode error = fault(Call::nameUnnamed); error != 0) return error;
    if (isInLocked(name)) return kForbidden;
    return native().nameUnnamed(file, name);
}

ErrorCode createUnnamedIn(const std::string& folder, NativeFile& file) {
    if (const ErrorCode error = fault(Call::createUnnamed); error != 0) return error;
    if (plan.folderLocked) return kForbidden;
    return native().createUnnamed(folder, file);
}

Failure classifyAll(ErrorCode code) {
    if (code == kBusy || code == kOldNotRemoved) return Failure::busy;
    return native().classify(code);
}

void pauseCounted(unsigned milliseconds) {
    plan.paused += milliseconds;
    ++plan.pauses;
}

// The table with every entry above in place: the system's own calls, but
// counted and ready to fail.
class PolicyTest : public test_support::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        plan = Plan{};
        SystemCalls& calls = detail::systemCalls();
        WRAP(lookAt);
        WRAP(lookAtOpen);
        WRAP(lookAtName);
        WRAP(readLink);
        WRAP(outputTarget);
        WRAP(close);
        WRAP(keepAttributes);
        WRAP(keepWhenClosed);
        WRAP(createScratch);
        WRAP(readAt);
        WRAP(reserve);
        WRAP(cutToLength);
        WRAP(sync);
        WRAP(putInPlace);
        WRAP(syncPlaced);
        WRAP(moveInPlace);
        WRAP(remove);
        calls.openToWrite = openToWriteNoted;
        calls.createHidden = createHiddenIn;
        calls.createUnnamed = createUnnamedIn;
        calls.nameUnnamed = nameUnnamedIn;
        calls.write = writeOnDisk;
        calls.writeAt = writeAtOnDisk;
        calls.classify = classifyAll;
        calls.pause = pauseCounted;
    }
    void TearDown() override {
        detail::systemCalls() = native();
        TempFolderTest::TearDown();
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
};

// Contents of some blocks of the layer's copy buffer, so that copies take
// several steps.
std::string content(char fill, std::size_t size) {
    std::string bytes(size, fill);
    for (std::size_t i = 0; i < size; i += 97) bytes[i] = '\n';
    return bytes;
}
const std::string kOld = content('o', 200'000);
const std::string kNew = content('n', 300'000);

struct OutputKind {
    const char* name;
    bool existing;
    bool hardLinked;    // copied over, as every name must see it
    bool folderLocked;  // copied over, as no new file can be made beside it
    bool unnamed;       // an unnamed temporary where the system has them
};

void PrintTo(const OutputKind& kind, std::ostream* os) { *os << kind.name; }

const OutputKind kOutputKinds[] = {
    {"NewFile", false, false, false, true},  {"NewFileNamedTemporary", false, false, false, false},
    {"Replaced", true, false, false, true},  {"ReplacedNamedTemporary", true, false, false, false},
    {"HardLinked", true, true, false, true}, {"LockedFolder", true, false, true, true},
};

// What one run did: the results of open, write and commit, and the files
// it named as left behind.
using output_run::Outcome;

fs::path pathOf(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

// Every file beside the output that a run named as left behind holds what
// it was named for: the new content kept, the old file, or a temporary's
// new content (whole, or cut short where a write failed); the names of them
// all.
std::set<std::string> namedFiles(const Outcome& result) {
    std::set<std::string> names;
    if (!result.oldKeptAs.empty()) {
        EXPECT_NE(result.putBackError, 0);
        EXPECT_TRUE(readFile(pathOf(result.oldKeptAs)) == kOld)
            << "the old content is not what is kept in " << result.oldKeptAs;
        names.insert(pathOf(result.oldKeptAs).filename().string());
    }
    if (!result.keptAs.empty()) {
        EXPECT_TRUE(readFile(pathOf(result.keptAs)) == kNew)
            << "the only copy of the new content is gone";
        names.insert(pathOf(result.keptAs).filename().string());
    }
    for (const LeftFile& file : result.left) {
        SCOPED_TRACE(file.name);
        EXPECT_NE(file.error, 0);
        const std::string now = readFile(pathOf(file.name));
        if (file.oldContent) {
            EXPECT_TRUE(now == kOld) << "not the old content";
        } else {
            EXPECT_TRUE(kNew.starts_with(now)) << "not the new content";
        }
        names.insert(pathOf(file.name).filename().string());
    }
    return names;
}

class OutputKindTest : public PolicyTest, public ::testing::WithParamInterface<OutputKind> {
protected:
    void prepare() {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
        if (GetParam().existing) writeFile(dir_ / "out.dat", kOld);
        if (GetParam().hardLinked) fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
    }

    Outcome run(const StopCheck& stop = {}) {
        plan.folderLocked = GetParam().folderLocked;
        OutputOptions options;
        options.unnamedTemporary = GetParam().unnamed;
        return output_run::writeOutput(path("out.dat"), kNew, stop, options);
    }

    std::set<std::string> names() const {
        if (GetParam().hardLinked) return {"other.dat", "out.dat"};
        return {"out.dat"};
    }

    // The old file or the new one under every name, the new one whenever
    // the result is 0, and nothing else in the folder but files the run
    // named. A failure may come too late to keep the old file (a close
    // after the last sync, the sync of the folder that holds the new name):
    // the output must then say that the new content is in place, and only
    // then.
    void expectOldOrNew(const Outcome& result, ErrorCode expectedError) {
        if (result.error != 0) {
            EXPECT_EQ(result.error, expectedError);
        }
        std::set<std::string> named = namedFiles(result);
        // Old content kept in the scratch folder, outside the test's own.
        if (!result.oldKeptAs.empty() && pathOf(result.oldKeptAs).parent_path() != dir_) {
            named.erase(pathOf(result.oldKeptAs).filename().string());
            fs::remove(pathOf(result.oldKeptAs));
        }
        const bool present = GetParam().existing || fs::exists(dir_ / "out.dat");
        if (!present) {
            EXPECT_NE(result.error, 0);
            EXPECT_FALSE(result.inPlace);
            EXPECT_EQ(namesIn(dir_), named);
            return;
        }
        const std::string now = readFile(dir_ / "out.dat");
        if (result.error == 0) {
            EXPECT_TRUE(now == kNew) << "success reported without the new content";
        } else {
            if (result.putBackError == 0) {
                EXPECT_TRUE(now == kOld || now == kNew) << "out.dat is a mixture";
            } else {
                // Torn, or its old content back but not synced, and said to
                // be: the old content kept, and named.
                EXPECT_TRUE(now != kNew) << "said to be torn, but new";
                EXPECT_TRUE(GetParam().hardLinked || GetParam().folderLocked);
                EXPECT_TRUE(!result.oldKeptAs.empty() || keptOnlyByReadingAgain())
                    << "the old content is not kept: " << errorText(result.keepError);
            }
            EXPECT_EQ(result.inPlace, now == kNew)
                << "the caller is not told where the new content is";
        }
        if (GetParam().hardLinked) {
            EXPECT_TRUE(readFile(dir_ / "other.dat") == now);
        }
        std::set<std::string> expected = names();
        expected.insert(named.begin(), named.end());
        EXPECT_EQ(namesIn(dir_), expected);
    }

    // Whether the old content, where it could not be put back, is kept only
    // by reading it again and writing it to a new file, which a read or
    // write that keeps failing then stops: Windows cannot name the file it
    // was set aside in.
    static bool keptOnlyByReadingAgain() {
#ifdef _WIN32
        return plan.times > 1 && (plan.call == Call::readAt || plan.call == Call::writeAt);
#else
        return false;
#endif
    }

    // Counts the calls of a clean run.
    std::array<int, static_cast<std::size_t>(Call::count)> callsOfACleanRun() {
        prepare();
        const Outcome clean = run();
        EXPECT_EQ(clean.error, 0);
        EXPECT_TRUE(readFile(dir_ / "out.dat") == kNew);
        return plan.counts;
    }
};

// The calls without which the new content is not written, synced, in
// place or lasting under its name: their failure is the run's. (Others,
// such as a look at a standard stream, may fail without harm.)
bool mustFail(Call call) {
    switch (call) {
    case Call::write:
    case Call::writeAt:
    case Call::sync:
    case Call::cutToLength:
    case Call::putInPlace:
    case Call::syncPlaced:
        return true;
    default:
        return false;
    }
}

TEST_P(OutputKindTest, EveryCallFailingAtEachPlaceKeepsTheOldFileOrGivesTheNew) {
    const auto counts = callsOfACleanRun();
    for (std::size_t call = 0; call < counts.size(); ++call) {
        for (int nth = 1; nth <= counts[call]; ++nth) {
            SCOPED_TRACE(std::string(kCallNames[call]) + " #" + std::to_string(nth));
            prepare();
            plan = Plan{};
            plan.call = static_cast<Call>(call);
            plan.nth = nth;
            plan.error = kIoError;
            const Outcome result = run();
            if (mustFail(plan.call)) {
                EXPECT_EQ(result.error, kIoError) << "a failure reported as success";
            }
            expectOldOrNew(result, kIoError);
        }
    }
}

// Copied over in place: a read, a write, the cut or the sync that fails
// from some call on, and keeps failing while the old content is put back,
// leaves the old file, or the output said to be torn with the old content
// kept, byte for byte, under the name it gives. One that fails once more
// while putting back, and then passes, leaves the old file.
class CopyOverTest : public OutputKindTest {};

TEST_P(CopyOverTest, AFailureWhosePutBackFailsTooKeepsTheOldContent) {
    const auto counts = callsOfACleanRun();
    int torn = 0;
    for (const Call call : {Call::readAt, Call::writeAt, Call::cutToLength, Call::sync}) {
        for (int nth = 1; nth <= counts[static_cast<std::size_t>(call)]; ++nth) {
            for (const int times : {2, 1'000'000}) {
                SCOPED_TRACE(std::string(kCallNames[static_cast<std::size_t>(call)]) + " #" +
                             std::to_string(nth) +
                             (times == 2 ? " and the next" : " and every one after it"));
                prepare();
                plan = Plan{};
                plan.call = call;
                plan.nth = nth;
                plan.times = times;
                plan.error = kIoError;
                const Outcome result = run();
                EXPECT_EQ(result.error, kIoError) << "a failure reported as success";
                expectOldOrNew(result, kIoError);
                if (times == 2) {
                    EXPECT_TRUE(readFile(dir_ / "out.dat") == kOld)
                        << "a failure that passed while the old content was put back";
                }
                if (result.putBackError != 0) ++torn;
            }
        }
    }
    // The sweep reached the put-back, or it proves nothing.
    EXPECT_GT(torn, 0);
}

// A new name lasts once it is made to last (its folder synced, or the file
// flushed under it): after the output took its name and before the commit
// returns, with nothing after it but the removal of the old file set aside.
// An output copied over the old file changes no name.
TEST_P(OutputKindTest, TheNameIsMadeToLastAfterItIsTakenAndBeforeTheCommitReturns) {
    callsOfACleanRun();
    std::vector<Call> calls;
    for (const Step& step : plan.trace) calls.push_back(step.call);
    const auto placed = std::find_if(calls.rbegin(), calls.rend(), [](Call call) {
        return call == Call::putInPlace || call == Call::moveInPlace;
    });
    const auto count = std::count(calls.begin(), calls.end(), Call::syncPlaced);
    const bool copiedOver = GetParam().hardLinked || GetParam().folderLocked;
    if (copiedOver) {
        EXPECT_EQ(placed, calls.rend());
        EXPECT_EQ(count, 0);
        return;
    }
    ASSERT_NE(placed, calls.rend());
    EXPECT_EQ(count, 1);
    const auto lasting = std::find(placed.base(), calls.end(), Call::syncPlaced);
    ASSERT_NE(lasting, calls.end()) << "the name was not made to last after it was taken";
    EXPECT_TRUE(std::all_of(lasting + 1, calls.end(), [](Call call) {
        return call == Call::remove;
    })) << "the commit went on after the name was made to last";
}

// Where, in a clean run's order of calls, a stop asked for comes too late
// to keep the old file, as the README and file_io.h promise. A stop asked
// before it ends the run with kStopped and the old file (or none, where
// there was none); one asked from it on lets the run finish with the new.
// - Put in place beside the output: from the call that puts the new file
//   in the old one's place. The stop is looked at last just before it,
//   after the sync and the close; a file put in place is not taken back.
// - Copied over the output: from the copy's last block, read back from the
//   scratch file and written over the old file. The copy looks at the stop
//   before each block, and a stop puts back the old content set aside;
//   after the last block come only the cut to length, the sync and the
//   closes, which finish the new content.
std::size_t whereAStopComesTooLate(const OutputKind& kind, const std::vector<Step>& trace) {
    if (kind.hardLinked || kind.folderLocked) {
        const auto lastWrite = std::find_if(trace.rbegin(), trace.rend(), [](const Step& step) {
            return step.call == Call::writeAt && step.onOldFile;
        });
        const auto lastBlock = std::next(lastWrite);
        if (lastBlock >= trace.rend() || lastBlock->call != Call::readAt) return trace.size();
        return static_cast<std::size_t>(trace.rend() - lastBlock) - 1;
    }
    const auto placing = std::find_if(trace.begin(), trace.end(), [](const Step& step) {
        return step.call == Call::putInPlace;
    });
    return static_cast<std::size_t>(placing - trace.begin());
}

TEST_P(OutputKindTest, AStopAtEachPlaceKeepsTheOldFileUntilTheNewTakesItsPlace) {
    const OutputKind& kind = GetParam();
    callsOfACleanRun();
    const std::vector<Step> trace = plan.trace;
    const std::size_t tooLate = whereAStopComesTooLate(kind, trace);
    ASSERT_LT(tooLate, trace.size()) << "no step of the clean run put the new content in place";
    if (kind.hardLinked || kind.folderLocked) {
        // So that stops between the copy's blocks are tried.
        ASSERT_GE(std::count_if(trace.begin(), trace.end(),
                                [](const Step& step) {
                                    return step.call == Call::writeAt && step.onOldFile;
                                }),
                  3)
            << "the copy over the old file takes fewer than three blocks";
    }
    std::array<int, static_cast<std::size_t>(Call::count)> seen{};
    for (std::size_t at = 0; at < trace.size(); ++at) {
        const Call call = trace[at].call;
        const int nth = ++seen[static_cast<std::size_t>(call)];
        const bool finishes = at >= tooLate;
        SCOPED_TRACE(std::string(kCallNames[static_cast<std::size_t>(call)]) + " #" +
                     std::to_string(nth) + (trace[at].onOldFile ? " (the copy)" : "") +
                     (finishes ? ": must finish" : ": must keep the old file"));
        prepare();
        std::stop_source stop;
        plan = Plan{};
        plan.call = call;
        plan.nth = nth;
        plan.stopInstead = &stop;
        const Outcome result = run(StopCheck(stop.get_token()));
        EXPECT_EQ(result.error, finishes ? 0 : kStopped);
        if (!finishes && kind.existing) {
            EXPECT_TRUE(readFile(dir_ / "out.dat") == kOld) << "the old content is not kept";
        }
        expectOldOrNew(result, kStopped);
    }
}

// A disk that fills after some bytes: the old file stays and the failure
// says so. Where the content goes through scratch space first, that is
// what fills.
TEST_P(OutputKindTest, AFullDiskKeepsTheOldFile) {
    for (const long room : {0L, 5L, 131'075L, 299'999L}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        prepare();
        plan = Plan{};
        plan.diskRoom = room;
        const Outcome result = run();
        EXPECT_EQ(result.error, kDiskFull);
        expectOldOrNew(result, kDiskFull);
    }
}

// A file system that keeps no modes or owners, reserves no space, makes no
// unnamed files or syncs no folders takes the new content all the same; so
// does a folder the user may write and search but not read, which cannot be
// opened to be synced.
TEST_P(OutputKindTest, WhatTheFileSystemDoesNotOfferIsNoFailure) {
    const std::pair<Call, ErrorCode> refusals[] = {
        {Call::keepAttributes, kUnsupported}, {Call::reserve, kUnsupported},
        {Call::createUnnamed, kUnsupported},  {Call::syncPlaced, kUnsupported},
        {Call::syncPlaced, kForbidden},
    };
    for (const auto& [call, error] : refusals) {
        SCOPED_TRACE(kCallNames[static_cast<std::size_t>(call)]);
        prepare();
        plan = Plan{};
        plan.call = call;
        plan.nth = 1;
        plan.error = error;
        const Outcome result = run();
        EXPECT_EQ(result.error, 0);
        expectOldOrNew(result, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputKindTest, ::testing::ValuesIn(kOutputKinds),
                         [](const auto& test) { return std::string(test.param.name); });
INSTANTIATE_TEST_SUITE_P(Kinds, CopyOverTest,
                         ::testing::Values(kOutputKinds[4], kOutputKinds[5]),  // copied over
                         [](const auto& test) { return std::string(test.param.name); });

// The old file is replaced by ReplaceFileW on Windows, whose documented
// failures leave the old file under its own name, under the backup name the
// layer gives, or (with none given) nowhere; a virus scanner or an indexer
// that holds a file makes any of the calls fail for a moment.
enum class Old { kept, setAside, gone };

struct PlaceCase {
    const char* name;
    ErrorCode error;          // what putting the file in place fails with
    int failures;             // how many times before it works; -1: always
    Old old;                  // where each failure leaves the old file
    ErrorCode moveError;      // what moving the temporary in again fails with, always; 0: it works
    ErrorCode moveBackError;  // the same for moving the old file back from its backup name
    ErrorCode removeError;    // the same for removing a file the output made
    // What must come of it.
    ErrorCode result;
    const char* out;     // what out.dat holds: "new", "old", or nullptr for no out.dat
    bool keptNew;        // the new content kept under the name keptAs() gives
    bool leftOld;        // the old file named as left under its backup name
    bool leftTemporary;  // the temporary named as left
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

struct {
    const PlaceCase* current = nullptr;
    int tries = 0;
} placing;

// Success, as ReplaceFileW makes it: the old file set aside under the
// backup name, the new one under the target's.
ErrorCode putInPlaceAsCase(const std::string& temporary, const std::string& target,
                           const std::string& backup, Placed& placed) {
    const PlaceCase& c = *placing.current;
    placed = Placed::oldKept;
    EXPECT_FALSE(backup.empty());
    EXPECT_FALSE(fs::exists(pathOf(backup))) << "the backup name is taken";
    if (c.failures >= 0 && placing.tries >= c.failures) {
        native().moveInPlace(target, backup);
        native().moveInPlace(temporary, target);
        placed = Placed::oldAtBackup;
        return 0;
    }
    ++placing.tries;
    // The new content keeps its temporary's name.
    if (c.old == Old::setAside) {
        native().moveInPlace(target, backup);
        placed = Placed::oldAtBackup;
    } else if (c.old == Old::gone) {
        native().remove(target);
        placed = Placed::oldGone;
    }
    return c.error;
}

ErrorCode moveInPlaceAsCase(const std::string& from, const std::string& target) {
    const bool back = from.ends_with(".old");
    const ErrorCode error = back ? placing.current->moveBackError : placing.current->moveError;
    if (error != 0) return error;
    return native().moveInPlace(from, target);
}

ErrorCode removeAsCase(const std::string& name) {
    if (placing.current->removeError != 0) return placing.current->removeError;
    return native().remove(name);
}

class PlaceTest : public PolicyTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTest, TheOutputIsNeverLeftWithoutAFileOfOurs) {
    const PlaceCase& c = GetParam();
    placing = {&c, 0};
    detail::systemCalls().putInPlace = putInPlaceAsCase;
    detail::systemCalls().moveInPlace = moveInPlaceAsCase;
    detail::systemCalls().remove = removeAsCase;
    writeFile(dir_ / "out.dat", kOld);
    Outcome result;
    {
        OutputFile output;
        OutputOptions options;
        options.unnamedTemporary = false;
        ASSERT_EQ(output.open(path("out.dat"), {}, options), 0);
        ASSERT_EQ(output.write(kNew), 0);
        result.error = output.commit();
        result.keptAs = output.keptAs();
        result.left = output.leftBehind();
    }
    EXPECT_EQ(result.error, c.result);
    std::set<std::string> expected = namedFiles(result);
    if (c.out != nullptr) {
        expected.insert("out.dat");
        EXPECT_TRUE(readFile(dir_ / "out.dat") == (c.out == std::string("new") ? kNew : kOld))
            << "out.dat is not the " << c.out << " content";
    }
    EXPECT_EQ(namesIn(dir_), expected);
    EXPECT_EQ(!result.keptAs.empty(), c.keptNew);
    std::size_t oldLeft = 0;
    for (const LeftFile& file : result.left) oldLeft += file.oldContent ? 1 : 0;
    EXPECT_EQ(oldLeft, c.leftOld ? 1u : 0u);
    EXPECT_EQ(result.left.size() - oldLeft, c.leftTemporary ? 1u : 0u);
    // Bounded: well under a few seconds of retries in all.
    EXPECT_LE(plan.paused, 1500u);
    if (c.failures > 0 && c.old == Old::kept && c.result == 0) {
        EXPECT_EQ(plan.pauses, c.failures);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PlaceTest,
    ::testing::Values(
        PlaceCase{"Replaced", 0, 0, Old::kept, 0, 0, 0, 0, "new", false, false, false},
        PlaceCase{"ReplacedOldNotRemoved", 0, 0, Old::kept, 0, 0, kIoError, 0, "new", false, true,
                  false},
        PlaceCase{"HeldForAMoment", kBusy, 3, Old::kept, 0, 0, 0, 0, "new", false, false, false},
        PlaceCase{"HeldForGood", kBusy, -1, Old::kept, 0, 0, 0, kBusy, "old", false, false, false},
        PlaceCase{"HeldForGoodTemporaryNotRemoved", kBusy, -1, Old::kept, 0, 0, kIoError, kBusy,
                  "old", false, false, true},
        PlaceCase{"DeniedForAMoment", kForbidden, 2, Old::kept, 0, 0, 0, 0, "new", false, false,
                  false},
        PlaceCase{"OldNotRemovedForAMoment", kOldNotRemoved, 2, Old::kept, 0, 0, 0, 0, "new", false,
                  false, false},
        PlaceCase{"OldNotRemovedForGood", kOldNotRemoved, -1, Old::kept, 0, 0, 0, kOldNotRemoved,
                  "old", false, false, false},
        PlaceCase{"OldSetAsideNewMovedAgain", kOldRenamed, 1, Old::setAside, 0, 0, 0, 0, "new",
                  false, false, false},
        PlaceCase{"OldSetAsideNewHeldForGoodOldMovedBack", kOldRenamed, -1, Old::setAside, kBusy, 0,
                  0, kBusy, "old", false, false, false},
        PlaceCase{"OldSetAsideNewCannotMoveOldMovedBack", kOldRenamed, -1, Old::setAside, kIoError,
                  0, 0, kIoError, "old", false, false, false},
        PlaceCase{"OldSetAsideNeitherMoves", kOldRenamed, -1, Old::setAside, kIoError, kIoError, 0,
                  kOldRenamed, nullptr, true, true, false},
        PlaceCase{"OldGoneNewMovedAgain", kOldGone, 1, Old::gone, 0, 0, 0, 0, "new", false, false,
                  false},
        PlaceCase{"OldGoneNewHeldForGood", kOldGone, -1, Old::gone, kBusy, 0, 0, kOldGone, nullptr,
                  true, false, false},
        PlaceCase{"OldGoneNewCannotMove", kOldGone, -1, Old::gone, kIoError, 0, 0, kOldGone,
                  nullptr, true, false, false},
        PlaceCase{"OtherFailure", kIoError, -1, Old::kept, 0, 0, 0, kIoError, "old", false, false,
                  false}),
    [](const auto& test) { return std::string(test.param.name); });

// Outputs that hand their names over leave them as they are until sync(),
// which makes them last after the last output: with one call for each
// folder, however it is spelt, where a call serves the whole folder (Linux
// syncs it), else with one for each output (Windows flushes each file). It
// names the outputs whose names could not be made to last; the new content
// is in place either way.
struct Lasting {
    bool wholeFolder = false;  // what each call serves
    bool firstFails = false;
    std::vector<std::string> madeLast;  // the names each call was given
} lasting;

ErrorCode makeLastNoted(const std::string& placed, bool& wholeFolder) {
    wholeFolder = lasting.wholeFolder;
    lasting.madeLast.push_back(placed);
    return lasting.firstFails && lasting.madeLast.size() == 1 ? kIoError : 0;
}

class FolderSyncsTest : public PolicyTest, public ::testing::WithParamInterface<bool> {};

}  // namespace

void PrintTo(const FolderSyncs::Failed& failed, std::ostream* os) {
    *os << failed.output << ": " << failed.error;
}

namespace {

TEST_P(FolderSyncsTest, NamesAreMadeToLastOnceEachAfterTheLastOutput) {
    detail::systemCalls().syncPlaced = makeLastNoted;
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "b");
    // The last one in folder a by another spelling of it.
    const std::string outputs[] = {
        (dir_ / "a" / "1.dat").string(),
        (dir_ / "a" / "2.dat").string(),
        (dir_ / "b" / "3.dat").string(),
        (dir_ / "b" / ".." / "a" / "4.dat").string(),
    };
    // Folder a's outputs first, in their order, then folder b's; one of
    // each folder where a call serves it whole.
    const std::vector<int> calledFor =
        GetParam() ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 3, 2};
    const std::vector<int> failing = GetParam() ? std::vector<int>{0, 1, 3} : std::vector<int>{0};
    FolderSyncs folders;
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "the first call fails" : "every call succeeds");
        lasting = Lasting{GetParam(), firstFails, {}};
        for (const std::string& name : outputs) {
            OutputFile output;
            OutputOptions options;
            options.folderSyncs = &folders;
            ASSERT_EQ(output.open(name, {}, options), 0);
            ASSERT_EQ(output.write("new"), 0);
            ASSERT_EQ(output.commit(), 0);
            EXPECT_TRUE(output.newContentInPlace());
        }
        EXPECT_TRUE(lasting.madeLast.empty()) << "a name made to last before the last output";
        const std::vector<FolderSyncs::Failed> failed = folders.sync();
        ASSERT_EQ(lasting.madeLast.size(), calledFor.size());
        for (std::size_t call = 0; call < calledFor.size(); ++call) {
            // By the layer's identity: Windows gives a replaced file's
            // final path, which the library's equivalent() does not take.
            const auto identity = identityOf(lasting.madeLast[call]);
            EXPECT_TRUE(identity && identity == identityOf(outputs[calledFor[call]]))
                << lasting.madeLast[call];
        }
        std::vector<FolderSyncs::Failed> expected;
        if (firstFails) {
            for (const int output : failing) expected.push_back({outputs[output], kIoError});
        }
        EXPECT_EQ(failed, expected);
        EXPECT_TRUE(folders.sync().empty());
        EXPECT_EQ(lasting.madeLast.size(), calledFor.size()) << "a name made to last twice";
        for (const std::string& name : outputs) {
            EXPECT_EQ(readFile(fs::path(name)), "new");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scopes, FolderSyncsTest, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "OneCallServesTheFolder" : "OneCallServesTheFile");
});

// What a source's check and its failed reads say: the system's error where
// it cannot look, and a failed read as a change where the file changed
// since it was opened, else as the system's own failure.
TEST_F(PolicyTest, ASourcesCheckAndFailedReadsSayWhatHappened) {
    writeFile(dir_ / "in.dat", "0123456789");
    SystemCalls& table = detail::systemCalls();
    InputFile input;
    ASSERT_EQ(input.open(path("in.dat")), 0);
    plan.call = Call::lookAtOpen;
    plan.nth = plan.counts[static_cast<std::size_t>(Call::lookAtOpen)] + 1;
    plan.error = kIoError;
    EXPECT_EQ(input.checkUnchanged(), kIoError);
    EXPECT_EQ(input.checkUnchanged(), 0);
    table.read = [](NativeFile, std::span<char>, const StopCheck&, detail::ReadWay&) {
        return -static_cast<std::ptrdiff_t>(kIoError);
    };
    table.readAt = [](NativeFile, std::span<char>, std::uint64_t) {
        return -static_cast<std::ptrdiff_t>(kIoError);
    };
    char buffer[4];
    EXPECT_EQ(input.read(buffer), -kIoError);
    EXPECT_EQ(input.readAt(buffer, 20), -kIoError);
    table.lookAtOpen = [](NativeFile file, FileFacts& facts) {
        const ErrorCode error = native().lookAtOpen(file, facts);
        facts.size += 1;
        return error;
    };
    EXPECT_EQ(input.checkUnchanged(), kChangedWhileRead);
    EXPECT_EQ(input.read(buffer), -kChangedWhileRead);
    EXPECT_EQ(input.readAt(buffer, 20), -kChangedWhileRead);
}

// Copies that the system makes in several pieces, and calls cut short by a
// signal, change nothing.
// Every third call is cut short by a signal, where the system has them.
bool interruptedNow() {
    static int calls = 0;
#ifdef _WIN32
    return ++calls < 0;
#else
    return ++calls % 3 == 0;
#endif
}
#ifdef _WIN32
constexpr ErrorCode kInterrupted = ERROR_OPERATION_ABORTED;  // never given: see above
#else
constexpr ErrorCode kInterrupted = EINTR;
#endif

TEST_F(PolicyTest, ShortAndInterruptedCallsChangeNothing) {
    SystemCalls& table = detail::systemCalls();
    table.write = [](NativeFile file, std::string_view bytes, const StopCheck& stop, bool waits) {
        if (interruptedNow()) return -static_cast<std::ptrdiff_t>(kInterrupted);
        return native().write(file, bytes.substr(0, std::min<std::size_t>(bytes.size(), 4093)),
                              stop, waits);
    };
    table.writeAt = [](NativeFile file, std::string_view bytes, std::uint64_t offset) {
        if (interruptedNow()) return -static_cast<std::ptrdiff_t>(kInterrupted);
        return native().writeAt(file, bytes.substr(0, std::min<std::size_t>(bytes.size(), 4093)),
                                offset);
    };
    table.readAt = [](NativeFile file, std::span<char> buffer, std::uint64_t offset) {
        if (interruptedNow()) return -static_cast<std::ptrdiff_t>(kInterrupted);
        return native().readAt(file, buffer.first(std::min<std::size_t>(buffer.size(), 4093)),
                               offset);
    };
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "hard-linked" : "one name");
        writeFile(dir_ / "out.dat", kOld);
        if (hardLinked) fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
        OutputFile output;
        ASSERT_EQ(output.open(path("out.dat")), 0);
        ASSERT_EQ(output.write(kNew), 0);
        ASSERT_EQ(output.commit(), 0);
        EXPECT_TRUE(readFile(dir_ / "out.dat") == kNew);
        if (hardLinked) {
            EXPECT_TRUE(readFile(dir_ / "other.dat") == kNew);
        }
    }
}

// The hidden names beside an output come from the system's random bits: a
// name that another program took first, a file or a link (one that leads to
// itself, or to a file of that program's), is passed over for the next
// draw, never opened, followed or replaced; the old file's backup name
// too. The bits are played here so that the names can be taken first.
struct Draws {
    std::vector<std::uint64_t> bits;  // given in turn, the last one again
    std::size_t next = 0;
    std::vector<std::string> hidden;  // the names the layer tried, in turn
} draws;

std::uint64_t drawnBits() {
    const std::uint64_t bits = draws.bits[std::min(draws.next, draws.bits.size() - 1)];
    ++draws.next;
    return bits;
}

class HiddenNameTest : public PolicyTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        draws = Draws{};
        SystemCalls& table = detail::systemCalls();
        table.randomBits = drawnBits;
        table.createHidden = [](const std::string& name, NativeFile& file) {
            draws.hidden.push_back(name);
            return native().createHidden(name, file);
        };
        table.nameUnnamed = [](NativeFile file, const std::string& name) {
            draws.hidden.push_back(name);
            return native().nameUnnamed(file, name);
        };
        table.lookAtName = [](const std::string& name, FileFacts& folder, NativeFile& held,
                              FileFacts& facts) {
            if (name.ends_with(".old")) draws.hidden.push_back(name);
            return native().lookAtName(name, folder, held, facts);
        };
        table.lookAt = [](const std::string& name, FileFacts& facts) {
            if (name.ends_with(".old")) draws.hidden.push_back(name);
            return native().lookAt(name, facts);
        };
    }

    // Replaces out.dat with `content`, drawing `bits`: the names tried.
    std::vector<std::string> replace(std::vector<std::uint64_t> bits, const std::string& content) {
        draws.bits = std::move(bits);
        draws.next = 0;
        draws.hidden.clear();
        OutputFile output;
        OutputOptions options;
        options.unnamedTemporary = GetParam();
        EXPECT_EQ(output.open(path("out.dat"), {}, options), 0);
        EXPECT_EQ(output.write(content), 0);
        EXPECT_EQ(output.commit(), 0);
        EXPECT_TRUE(readFile(dir_ / "out.dat") == content);
        return draws.hidden;
    }
};

TEST_P(HiddenNameTest, NamesTakenFirstArePassedOverNeverFollowed) {
    writeFile(dir_ / "out.dat", kOld);
    // The names that bits 7 and 8 give the temporary and the backup name.
    const std::vector<std::string> seven = replace({7}, kOld);
    const std::vector<std::string> eight = replace({8}, kOld);
    ASSERT_GE(seven.size(), 1u);
    ASSERT_GE(eight.size(), 1u);
    const auto named = [](const std::vector<std::string>& tried, const char* ending) {
        const auto found = std::find_if(tried.begin(), tried.end(),
                                        [&](const std::string& n) { return n.ends_with(ending); });
        return found == tried.end() ? std::string() : *found;
    };
    const std::string temporary7 = named(seven, ".tmp");
    const std::string backup7 = named(seven, ".old");
    const std::string backup8 = named(eight, ".old");
    ASSERT_FALSE(temporary7.empty());
    EXPECT_NE(temporary7.find(pathOf(path("out.dat")).filename().string()), std::string::npos);

    // Another program takes them: a link to a file of its own (or, where
    // links cannot be made, a file) and links that lead to themselves.
    writeFile(dir_ / "bait.dat", "the other program's");
    const auto take = [&](const std::string& name, const fs::path& leadsTo) {
        std::error_code error;
        fs::create_symlink(leadsTo, pathOf(name), error);
        if (error) writeFile(pathOf(name), "taken");
    };
    take(temporary7, dir_ / "bait.dat");
    if (!backup7.empty()) take(backup7, pathOf(backup7).filename());
    if (!backup8.empty()) take(backup8, pathOf(backup8).filename());
    const std::set<std::string> before = namesIn(dir_);

    // Drawn 7 twice and then 8: the temporary passes over its name for
    // 8's, and the backup name (drawn 8, then 9) over 8's.
    replace({7, 7, 8, 8, 9}, kNew);
    EXPECT_TRUE(readFile(dir_ / "bait.dat") == "the other program's");
    EXPECT_EQ(namesIn(dir_), before);
    for (const std::string& name : {temporary7, backup7, backup8}) {
        if (name.empty()) continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_symlink(pathOf(name)) || readFile(pathOf(name)) == "taken");
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, HiddenNameTest, ::testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "Unnamed" : "Named");
});

}  // namespace
}  // namespace sys

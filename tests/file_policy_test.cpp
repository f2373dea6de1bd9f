// The file layer's rules under every failure its primitives can give: each
// entry of the table that the rules call is made to fail (or a stop is
// asked for) at each place it is called, on each kind of output, and the
// output must then be the old file or the new one byte for byte, a result
// of 0 only with the new one, the failure named by its own code, and no
// file left beside it. The same cases run on Linux and on the Windows build.
// The system's own partial failures of putting a file in place (Windows'
// ReplaceFileW) are played by the table's entries with their documented
// side effects.
#include "file_io.h"
#include "system_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace file_io {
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
    moveInPlace,
    count
};
constexpr const char* kCallNames[] = {"lookAt",         "lookAtOpen",    "outputTarget",
                                      "openToWrite",    "close",         "createUnnamed",
                                      "nameUnnamed",    "createHidden",  "keepAttributes",
                                      "keepWhenClosed", "createScratch", "readAt",
                                      "write",          "writeAt",       "reserve",
                                      "cutToLength",    "sync",          "putInPlace",
                                      "moveInPlace"};
static_assert(std::size(kCallNames) == static_cast<std::size_t>(Call::count));

// What the current case does to the table: the calls counted, the one that
// fails or asks for the stop, and the folder locked against new files.
struct Plan {
    std::array<int, static_cast<std::size_t>(Call::count)> counts{};
    Call call = Call::count;
    int nth = 0;
    ErrorCode error = 0;
    std::stop_source* stopInstead = nullptr;
    bool folderLocked = false;
    long diskRoom = -1;  // bytes that writes may still add, or -1 for no limit
    unsigned paused = 0;
    int pauses = 0;
} plan;

// The error the call at hand fails with, or 0; a stop asked for instead
// lets the call go on.
ErrorCode fault(Call call) {
    const int n = ++plan.counts[static_cast<std::size_t>(call)];
    if (call != plan.call || n != plan.nth) return 0;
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
    if (const ErrorCode error = fault(Call::writeAt); error != 0) return -error;
    const std::ptrdiff_t fits = takeRoom(bytes.size());
    if (fits < 0) return fits;
    return native().writeAt(file, bytes.substr(0, static_cast<std::size_t>(fits)), offset);
}

ErrorCode createHiddenIn(const std::string& name, NativeFile& file) {
    if (const ErrorCode error = fault(Call::createHidden); error != 0) return error;
    if (plan.folderLocked) return kForbidden;
    return native().createHidden(name, file);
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
        WRAP(outputTarget);
        WRAP(openToWrite);
        WRAP(close);
        WRAP(nameUnnamed);
        WRAP(keepAttributes);
        WRAP(keepWhenClosed);
        WRAP(createScratch);
        WRAP(readAt);
        WRAP(reserve);
        WRAP(cutToLength);
        WRAP(sync);
        WRAP(putInPlace);
        WRAP(moveInPlace);
        calls.createHidden = createHiddenIn;
        calls.createUnnamed = createUnnamedIn;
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

// What one run did: the results of open, write and commit.
struct Outcome {
    ErrorCode error = 0;  // the first failure, or 0
    std::string keptAs;
};

class OutputKindTest : public PolicyTest, public ::testing::WithParamInterface<OutputKind> {
protected:
    void prepare() {
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
        if (GetParam().existing) writeFile(dir_ / "out.dat", kOld);
        if (GetParam().hardLinked) fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
    }

    Outcome run(const StopCheck& stop = {}) {
        plan.folderLocked = GetParam().folderLocked;
        Outcome result;
        OutputFile output;
        OutputOptions options;
        options.unnamedTemporary = GetParam().unnamed;
        result.error = output.open(path("out.dat"), stop, options);
        for (std::size_t at = 0; result.error == 0 && at < kNew.size(); at += 100'000) {
            result.error = output.write(std::string_view(kNew).substr(at, 100'000));
        }
        if (result.error == 0) result.error = output.commit();
        result.keptAs = output.keptAs();
        return result;
    }

    std::set<std::string> names() const {
        if (GetParam().hardLinked) return {"other.dat", "out.dat"};
        return {"out.dat"};
    }

    // The old file or the new one under every name, the new one whenever
    // the result is 0, and nothing else in the folder. (A failure may come
    // too late to keep the old file, as a close after the last sync.)
    void expectOldOrNew(const Outcome& result, ErrorCode expectedError) {
        if (result.error != 0) {
            EXPECT_EQ(result.error, expectedError);
        }
        const bool present = GetParam().existing || fs::exists(dir_ / "out.dat");
        if (!present) {
            EXPECT_NE(result.error, 0);
            EXPECT_EQ(namesIn(dir_), std::set<std::string>{});
            return;
        }
        const std::string now = readFile(dir_ / "out.dat");
        if (result.error == 0) {
            EXPECT_TRUE(now == kNew) << "success reported without the new content";
        } else {
            EXPECT_TRUE(now == kOld || now == kNew) << "out.dat is a mixture";
        }
        if (GetParam().hardLinked) {
            EXPECT_TRUE(readFile(dir_ / "other.dat") == now);
        }
        EXPECT_EQ(namesIn(dir_), names());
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
            expectOldOrNew(run(), kIoError);
        }
    }
}

TEST_P(OutputKindTest, AStopAtEachPlaceKeepsTheOldFileOrGivesTheNew) {
    const auto counts = callsOfACleanRun();
    for (std::size_t call = 0; call < counts.size(); ++call) {
        for (int nth = 1; nth <= counts[call]; ++nth) {
            SCOPED_TRACE(std::string(kCallNames[call]) + " #" + std::to_string(nth));
            prepare();
            std::stop_source stop;
            plan = Plan{};
            plan.call = static_cast<Call>(call);
            plan.nth = nth;
            plan.stopInstead = &stop;
            expectOldOrNew(run(StopCheck(stop.get_token())), kStopped);
        }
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

// A file system that keeps no modes or owners, reserves no space or makes
// no unnamed files takes the new content all the same.
TEST_P(OutputKindTest, WhatTheFileSystemDoesNotOfferIsNoFailure) {
    for (const Call call : {Call::keepAttributes, Call::reserve, Call::createUnnamed}) {
        SCOPED_TRACE(kCallNames[static_cast<std::size_t>(call)]);
        prepare();
        plan = Plan{};
        plan.call = call;
        plan.nth = 1;
        plan.error = kUnsupported;
        const Outcome result = run();
        EXPECT_EQ(result.error, 0);
        expectOldOrNew(result, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputKindTest, ::testing::ValuesIn(kOutputKinds),
                         [](const auto& test) { return std::string(test.param.name); });

// The old file is replaced by ReplaceFileW on Windows, whose documented
// failures leave the files in one of three states; a virus scanner or an
// indexer that holds a file makes it fail for a moment.
struct PlaceCase {
    const char* name;
    ErrorCode error;      // what putting the file in place fails with
    int failures;         // how many times before it works; -1: always
    ErrorCode moveError;  // what moving it in again fails with, always; 0: it works
    bool oldGone;         // the failure took the old file away
    // What must come of it.
    ErrorCode result;
    bool newInPlace;
    bool kept;  // the new content kept under the name the failure gives
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

struct {
    const PlaceCase* current = nullptr;
    int tries = 0;
} placing;

ErrorCode putInPlaceAsCase(const std::string& temporary, const std::string& target, bool replacing,
                           Placed& placed) {
    const PlaceCase& c = *placing.current;
    placed = Placed::oldKept;
    if (c.failures >= 0 && placing.tries >= c.failures) {
        return native().putInPlace(temporary, target, replacing, placed);
    }
    ++placing.tries;
    if (c.oldGone) {
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old file is no longer
        // there; _2: it is there under another name. Either way the new
        // content has kept its temporary's name.
        if (c.error == kOldRenamed) {
            native().moveInPlace(target, target + ".old");
        } else {
            native().remove(target);
        }
        placed = Placed::oldGone;
    }
    return c.error;
}

ErrorCode moveInPlaceAsCase(const std::string& temporary, const std::string& target) {
    if (placing.current->moveError != 0) return placing.current->moveError;
    return native().moveInPlace(temporary, target);
}

class PlaceTest : public PolicyTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTest, TheNewContentIsNeverThrownAway) {
    const PlaceCase& c = GetParam();
    placing = {&c, 0};
    detail::systemCalls().putInPlace = putInPlaceAsCase;
    detail::systemCalls().moveInPlace = moveInPlaceAsCase;
    writeFile(dir_ / "out.dat", kOld);
    ErrorCode error = 0;
    std::string keptAs;
    {
        OutputFile output;
        OutputOptions options;
        options.unnamedTemporary = false;
        ASSERT_EQ(output.open(path("out.dat"), {}, options), 0);
        ASSERT_EQ(output.write(kNew), 0);
        error = output.commit();
        keptAs = output.keptAs();
    }
    EXPECT_EQ(error, c.result);
    std::set<std::string> expected = {};
    if (c.newInPlace || !c.oldGone) expected.insert("out.dat");
    if (c.error == kOldRenamed) expected.insert("out.dat.old");
    if (c.newInPlace) {
        EXPECT_TRUE(readFile(dir_ / "out.dat") == kNew);
    } else if (!c.oldGone) {
        EXPECT_TRUE(readFile(dir_ / "out.dat") == kOld);
    }
    if (c.kept) {
        ASSERT_FALSE(keptAs.empty());
        const fs::path kept(std::u8string(keptAs.begin(), keptAs.end()));
        EXPECT_TRUE(readFile(kept) == kNew) << "the only copy of the new content is gone";
        expected.insert(kept.filename().string());
    } else {
        EXPECT_EQ(keptAs, "");
    }
    EXPECT_EQ(namesIn(dir_), expected);
    // Bounded: well under a few seconds of retries in all.
    EXPECT_LE(plan.paused, 1500u);
    if (c.failures > 0 && c.newInPlace && !c.oldGone) {
        EXPECT_EQ(plan.pauses, c.failures);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PlaceTest,
    ::testing::Values(
        PlaceCase{"HeldForAMoment", kBusy, 3, 0, false, 0, true, false},
        PlaceCase{"HeldForGood", kBusy, -1, 0, false, kBusy, false, false},
        PlaceCase{"DeniedForAMoment", kForbidden, 2, 0, false, 0, true, false},
        PlaceCase{"OldNotRemovedForAMoment", kOldNotRemoved, 2, 0, false, 0, true, false},
        PlaceCase{"OldNotRemovedForGood", kOldNotRemoved, -1, 0, false, kOldNotRemoved, false,
                  false},
        PlaceCase{"OldGoneNewMovedAgain", kOldGone, 1, 0, true, 0, true, false},
        PlaceCase{"OldGoneNewHeldForGood", kOldGone, -1, kBusy, true, kOldGone, false, true},
        PlaceCase{"OldGoneNewCannotMove", kOldGone, -1, kIoError, true, kOldGone, false, true},
        PlaceCase{"OldRenamedNewMovedAgain", kOldRenamed, 1, 0, true, 0, true, false},
        PlaceCase{"OldRenamedNewCannotMove", kOldRenamed, -1, kIoError, true, kOldRenamed, false,
                  true},
        PlaceCase{"OtherFailure", kIoError, -1, 0, false, kIoError, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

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

}  // namespace
}  // namespace file_io

// The Windows primitives under the documented failures of the Win32
// functions they call: the table below them (win32_calls.h) is filled with
// functions that fail as the Win32 documentation says each can fail, side
// effects included (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 really gives the old
// file the backup name; a short WriteFile really writes part of the bytes),
// and an output is written through the real layer and primitives. In every
// case the output must be the old file or the new one under its own name, a
// result of 0 only with the new one, and every other file left in the folder
// named (keptAs(), leftBehind()) and holding what it is named for; nothing
// may stay in the temporary folder. Windows only, run under Wine in CI.
#include "file_io.h"
#include "output_run.h"
#include "system_calls.h"
#include "test_support.h"
#include "win32_calls.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace sys {
namespace {

namespace fs = std::filesystem;
using detail::win32::Calls;
using test_support::namesIn;
using test_support::readFile;
using test_support::writeFile;

// The functions a case can make fail.
enum class Fn {
    CreateFileW,
    SetFileInformationByHandle,
    WriteFile,
    SetEndOfFile,
    FlushFileBuffers,
    ReplaceFileW,
    MoveFileExW,
    DeleteFileW,
    count
};
constexpr const char* kFnNames[] = {"CreateFileW",      "SetFileInformationByHandle",
                                    "WriteFile",        "SetEndOfFile",
                                    "FlushFileBuffers", "ReplaceFileW",
                                    "MoveFileExW",      "DeleteFileW"};
static_assert(std::size(kFnNames) == static_cast<std::size_t>(Fn::count));

// A failure of one function: from its `from`th call that matches, for
// `times` calls (-1: every one after).
struct Rule {
    Fn fn;
    DWORD error;
    int from = 1;
    int times = -1;
    // Only calls on a name (the first one given) that holds `nameHas` and
    // ends with `nameEnds`.
    const wchar_t* nameHas = nullptr;
    const wchar_t* nameEnds = nullptr;
    int infoClass = -1;       // SetFileInformationByHandle: only this class
    DWORD access = 0;         // CreateFileW: only this access
    bool shortWrite = false;  // WriteFile: writes part of the bytes and succeeds
    int seen = 0;
};

// The error WriteFile gives for a short write, which is none.
constexpr DWORD kShort = 0;

struct {
    std::vector<Rule> rules;
    std::array<int, static_cast<std::size_t>(Fn::count)> counts{};
    unsigned paused = 0;
} plan;

const Calls& native() { return detail::win32::nativeCalls(); }

// The rule that makes this call fail, if any; every call is counted.
Rule* failing(Fn fn, LPCWSTR name, int infoClass = -1, DWORD access = 0) {
    ++plan.counts[static_cast<std::size_t>(fn)];
    for (Rule& rule : plan.rules) {
        if (rule.fn != fn) continue;
        if (rule.nameHas != nullptr || rule.nameEnds != nullptr) {
            const std::wstring_view named = name != nullptr ? name : L"";
            if (rule.nameHas != nullptr && named.find(rule.nameHas) == named.npos) continue;
            if (rule.nameEnds != nullptr && !named.ends_with(rule.nameEnds)) continue;
        }
        if (rule.infoClass >= 0 && rule.infoClass != infoClass) continue;
        if (rule.access != 0 && rule.access != access) continue;
        ++rule.seen;
        if (rule.seen >= rule.from && (rule.times < 0 || rule.seen < rule.from + rule.times)) {
            return &rule;
        }
    }
    return nullptr;
}

// Each fails as its documentation says, with that side effect, or calls the
// system's own function.

HANDLE WINAPI createFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (const Rule* rule = failing(Fn::CreateFileW, name, -1, access)) {
        ::SetLastError(rule->error);
        return INVALID_HANDLE_VALUE;
    }
    return native().CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                               DWORD size) {
    if (const Rule* rule = failing(Fn::SetFileInformationByHandle, nullptr, infoClass)) {
        ::SetLastError(rule->error);
        return FALSE;
    }
    return native().SetFileInformationByHandle(file, infoClass, information, size);
}

// WriteFile sets the count written to zero before it does anything else.
BOOL WINAPI writeFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    if (const Rule* rule = failing(Fn::WriteFile, nullptr)) {
        if (rule->shortWrite && size > 1) {
            return native().WriteFile(file, bytes, size / 2, written, overlapped);
        }
        if (!rule->shortWrite) {
            if (written != nullptr) *written = 0;
            ::SetLastError(rule->error);
            return FALSE;
        }
    }
    return native().WriteFile(file, bytes, size, written, overlapped);
}

BOOL WINAPI setEndOfFile(HANDLE file) {
    if (const Rule* rule = failing(Fn::SetEndOfFile, nullptr)) {
        ::SetLastError(rule->error);
        return FALSE;
    }
    return native().SetEndOfFile(file);
}

BOOL WINAPI flushFileBuffers(HANDLE file) {
    if (const Rule* rule = failing(Fn::FlushFileBuffers, nullptr)) {
        ::SetLastError(rule->error);
        return FALSE;
    }
    return native().FlushFileBuffers(file);
}

// The partial failures leave the files as documented: 1175 and (with a
// backup name) 1176 change no name; 1176 without one deletes the replaced
// file; 1177 gives the replaced file the backup name and the replacement
// its attributes. Any other failure changes no name.
BOOL WINAPI replaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                        LPVOID exclude, LPVOID reserved) {
    const Rule* rule = failing(Fn::ReplaceFileW, replaced);
    if (rule == nullptr) {
        return native().ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
    }
    if (rule->error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && backup == nullptr) {
        native().DeleteFileW(replaced);
    } else if (rule->error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        EXPECT_NE(backup, nullptr) << "no backup name to set the old file aside under";
        const DWORD attributes = native().GetFileAttributesW(replaced);
        if (backup != nullptr) native().MoveFileExW(replaced, backup, 0);
        if (attributes != INVALID_FILE_ATTRIBUTES)
            native().SetFileAttributesW(replacement, attributes);
    }
    ::SetLastError(rule->error);
    return FALSE;
}

BOOL WINAPI moveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (const Rule* rule = failing(Fn::MoveFileExW, from)) {
        ::SetLastError(rule->error);
        return FALSE;
    }
    EXPECT_NE(flags & MOVEFILE_WRITE_THROUGH, 0u)
        << "a move into place that is not written through";
    return native().MoveFileExW(from, to, flags);
}

// Where there is no such file, DeleteFileW says so, whatever else holds.
BOOL WINAPI deleteFile(LPCWSTR name) {
    if (native().GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) {
        return native().DeleteFileW(name);
    }
    if (const Rule* rule = failing(Fn::DeleteFileW, name)) {
        ::SetLastError(rule->error);
        return FALSE;
    }
    return native().DeleteFileW(name);
}

// Contents of some blocks, so that a copy and the writes take several steps.
std::string content(char fill, std::size_t size) {
    std::string bytes(size, fill);
    for (std::size_t i = 0; i < size; i += 97) bytes[i] = '\n';
    return bytes;
}
const std::string kOld = content('o', 200'000);
const std::string kNew = content('n', 300'000);

enum class Kind { newFile, replaced, hardLinked };
constexpr const char* kKindNames[] = {"new file", "replaced", "hard-linked"};

fs::path pathOf(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

// What one run did, as Tessolin and Marrowby would see it.
using output_run::Outcome;

class Win32FailureTest : public test_support::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        plan.rules.clear();
        plan.counts = {};
        plan.paused = 0;
        Calls& calls = detail::win32::calls();
        calls.CreateFileW = createFile;
        calls.SetFileInformationByHandle = setFileInformation;
        calls.WriteFile = writeFile;
        calls.SetEndOfFile = setEndOfFile;
        calls.FlushFileBuffers = flushFileBuffers;
        calls.ReplaceFileW = replaceFile;
        calls.MoveFileExW = moveFile;
        calls.DeleteFileW = deleteFile;
        // Retries are counted, not waited for.
        detail::systemCalls().pause = [](unsigned milliseconds) { plan.paused += milliseconds; };
        // Scratch space in a folder of the test's own, to see that none stays.
        fs::create_directory(dir_ / "tmp");
        const DWORD length = ::GetEnvironmentVariableW(L"TMP", nullptr, 0);
        if (length > 0) {
            std::wstring old(length, L'\0');
            old.resize(::GetEnvironmentVariableW(L"TMP", old.data(), length));
            oldTmp_ = old;
        }
        ::SetEnvironmentVariableW(L"TMP", (dir_ / "tmp").wstring().c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"TMP", oldTmp_ ? oldTmp_->c_str() : nullptr);
        detail::win32::calls() = native();
        detail::systemCalls() = detail::nativeSystemCalls();
        TempFolderTest::TearDown();
    }

    void prepare(Kind kind) {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() != "tmp") fs::remove(entry.path());
        }
        if (kind != Kind::newFile) writeFile(dir_ / "out.dat", kOld);
        if (kind == Kind::hardLinked) fs::create_hard_link(dir_ / "out.dat", dir_ / "other.dat");
    }

    Outcome run() { return output_run::writeOutput((dir_ / "out.dat").string(), kNew); }

    // The output is the old file or the new one under its own name (the new
    // one with a result of 0), and the name is free only where the system
    // refused to move either back; the caller is told the new content is in
    // place exactly when it is; every other file is named and holds what it
    // is named for; the temporary folder is empty. Whether out.dat is new.
    // A failed copy over the old file whose putting back fails as well may
    // leave a mixture (`mixtureAllowed`), which must then be reported as
    // such, with where the old content is kept.
    std::optional<bool> expectOldOrNew(Kind kind, const Outcome& result,
                                       bool mixtureAllowed = false) {
        std::set<std::string> expected = {"tmp"};
        bool oldLeft = false;
        if (!result.keptAs.empty()) {
            EXPECT_TRUE(readFile(pathOf(result.keptAs)) == kNew)
                << "the only copy of the new content is gone";
            expected.insert(pathOf(result.keptAs).filename().string());
        }
        for (const LeftFile& file : result.left) {
            SCOPED_TRACE(file.name);
            EXPECT_NE(file.error, 0);
            const std::string now = readFile(pathOf(file.name));
            if (file.oldContent) {
                oldLeft = true;
                EXPECT_TRUE(now == kOld) << "not the old content";
            } else {
                EXPECT_TRUE(kNew.starts_with(now)) << "not new content";
            }
            expected.insert(pathOf(file.name).filename().string());
        }
        // Old content that could not be put back, kept beside the output or
        // in the scratch folder.
        if (!result.oldKeptAs.empty()) {
            EXPECT_NE(result.putBackError, 0);
            EXPECT_TRUE(readFile(pathOf(result.oldKeptAs)) == kOld) << "not the old content";
            if (pathOf(result.oldKeptAs).parent_path() == dir_ / "tmp") {
                fs::remove(pathOf(result.oldKeptAs));
            } else {
                expected.insert(pathOf(result.oldKeptAs).filename().string());
            }
        }
        EXPECT_EQ(namesIn(dir_ / "tmp"), std::set<std::string>{}) << "scratch space left behind";
        std::optional<bool> isNew;
        if (fs::exists(dir_ / "out.dat")) {
            expected.insert("out.dat");
            const std::string now = readFile(dir_ / "out.dat");
            EXPECT_TRUE(now == kNew || (kind != Kind::newFile && now == kOld) ||
                        (mixtureAllowed && result.error != 0 && result.putBackError != 0))
                << "out.dat is neither the old content nor the new (" << now.size() << " bytes)";
            isNew = now == kNew;
            if (kind == Kind::hardLinked) {
                expected.insert("other.dat");
                EXPECT_TRUE(readFile(dir_ / "other.dat") == now) << "the other name differs";
            }
        } else if (kind != Kind::newFile) {
            EXPECT_TRUE(!result.keptAs.empty() && oldLeft)
                << "out.dat is gone, and not both files are named";
        }
        if (result.error == 0) {
            EXPECT_TRUE(isNew.value_or(false)) << "success without the new content in place";
        }
        if (!mixtureAllowed) {
            EXPECT_EQ(result.inPlace, isNew.value_or(false))
                << "the caller is not told where the new content is";
        }
        EXPECT_EQ(namesIn(dir_), expected);
        return isNew;
    }

    std::optional<std::wstring> oldTmp_;
};

// What each function may fail with by its documentation, and whether a
// failure that lasts one call must still end in the new file (another
// program held a file a moment, which the layer rides out).
struct Documented {
    Fn fn;
    DWORD error;
    bool riddenOutOnce;
};

constexpr Documented kDocumented[] = {
    {Fn::CreateFileW, ERROR_SHARING_VIOLATION, false},
    {Fn::CreateFileW, ERROR_ACCESS_DENIED, false},
    {Fn::SetFileInformationByHandle, ERROR_ACCESS_DENIED, false},
    {Fn::SetFileInformationByHandle, ERROR_INVALID_PARAMETER, false},
    {Fn::WriteFile, ERROR_DISK_FULL, false},
    {Fn::WriteFile, kShort, true},
    {Fn::SetEndOfFile, ERROR_IO_DEVICE, false},
    {Fn::FlushFileBuffers, ERROR_IO_DEVICE, false},
    {Fn::ReplaceFileW, ERROR_UNABLE_TO_REMOVE_REPLACED, true},
    {Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT, true},
    {Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true},
    {Fn::ReplaceFileW, ERROR_SHARING_VIOLATION, true},
    {Fn::ReplaceFileW, ERROR_ACCESS_DENIED, true},
    {Fn::MoveFileExW, ERROR_SHARING_VIOLATION, true},
    {Fn::MoveFileExW, ERROR_ACCESS_DENIED, true},
    {Fn::MoveFileExW, ERROR_WRITE_FAULT, false},
    {Fn::DeleteFileW, ERROR_SHARING_VIOLATION, true},
    {Fn::DeleteFileW, ERROR_ACCESS_DENIED, true},
};

// Each call of each function, in each kind of output, fails once and then
// for good with each documented error.
TEST_F(Win32FailureTest, EveryCallFailingAtEachPlaceKeepsTheOldFileOrGivesTheNew) {
    for (const Kind kind : {Kind::newFile, Kind::replaced, Kind::hardLinked}) {
        SCOPED_TRACE(kKindNames[static_cast<int>(kind)]);
        prepare(kind);
        plan.counts = {};
        ASSERT_EQ(run().error, 0);
        const auto counts = plan.counts;
        for (const Documented& documented : kDocumented) {
            const int calls = counts[static_cast<std::size_t>(documented.fn)];
            for (int nth = 1; nth <= calls; ++nth) {
                for (const int times : {1, -1}) {
                    SCOPED_TRACE(std::string(kFnNames[static_cast<int>(documented.fn)]) + " #" +
                                 std::to_string(nth) + (times < 0 ? " on" : " once") + ", error " +
                                 std::to_string(documented.error));
                    prepare(kind);
                    plan.rules = {Rule{documented.fn, documented.error, nth, times}};
                    plan.rules[0].shortWrite = documented.error == kShort;
                    const Outcome result = run();
                    // The same fault fails the copy and then its undoing.
                    const bool copyFailsForGood =
                        kind == Kind::hardLinked && times < 0 &&
                        (documented.fn == Fn::WriteFile || documented.fn == Fn::SetEndOfFile);
                    const std::optional<bool> isNew =
                        expectOldOrNew(kind, result, copyFailsForGood);
                    // Kept by a copy of it, which only a write that keeps
                    // failing stops.
                    if (result.putBackError != 0 && documented.fn != Fn::WriteFile) {
                        EXPECT_FALSE(result.oldKeptAs.empty()) << errorText(result.keepError);
                    }
                    if (times == 1 && documented.riddenOutOnce) {
                        EXPECT_EQ(result.error, 0) << errorText(result.error);
                        EXPECT_TRUE(isNew.value_or(false));
                        EXPECT_TRUE(result.left.empty());
                    }
                }
            }
        }
    }
}

// Cases with a known end, among them the recovery after each of
// ReplaceFileW's partial failures.
struct Scenario {
    const char* name;
    Kind kind;
    std::vector<Rule> rules;
    // What must come of it.
    DWORD result;
    const char* out;  // what out.dat holds: "new", "old", or nullptr for no out.dat
    bool keptNew;     // the new content kept under keptAs()
    bool leftOld;     // the old file named as left under its backup name
    bool leftTemporary;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ScenarioTest : public Win32FailureTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ScenarioTest, EndsAsDocumented) {
    const Scenario& s = GetParam();
    prepare(s.kind);
    plan.rules = s.rules;
    const Outcome result = run();
    expectOldOrNew(s.kind, result);
    EXPECT_EQ(static_cast<DWORD>(result.error), s.result) << errorText(result.error);
    if (s.out == nullptr) {
        EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
    } else {
        ASSERT_TRUE(fs::exists(dir_ / "out.dat"));
        EXPECT_TRUE(readFile(dir_ / "out.dat") == (std::string(s.out) == "new" ? kNew : kOld))
            << "out.dat is not the " << s.out << " content";
    }
    EXPECT_EQ(!result.keptAs.empty(), s.keptNew);
    std::size_t oldLeft = 0;
    for (const LeftFile& file : result.left) oldLeft += file.oldContent ? 1 : 0;
    EXPECT_EQ(oldLeft, s.leftOld ? 1u : 0u);
    EXPECT_EQ(result.left.size() - oldLeft, s.leftTemporary ? 1u : 0u);
    // Retries end: about a second for each file that is held.
    EXPECT_LE(plan.paused, 3500u);
}

Rule once(Fn fn, DWORD error, int times = 1) { return Rule{fn, error, 1, times}; }
Rule always(Fn fn, DWORD error) { return Rule{fn, error}; }
// Only for the output's hidden temporary, the old file set aside under its
// backup name, or the output itself.
Rule onTemporary(Rule rule) {
    rule.nameHas = L"\\.out.dat.";
    rule.nameEnds = L".tmp";
    return rule;
}
Rule onBackup(Rule rule) {
    rule.nameHas = L"\\.out.dat.";
    rule.nameEnds = L".old";
    return rule;
}
Rule onOutput(Rule rule) {
    rule.nameEnds = L"\\out.dat";
    return rule;
}
Rule ofClass(Rule rule, FILE_INFO_BY_HANDLE_CLASS infoClass) {
    rule.infoClass = infoClass;
    return rule;
}
Rule withAccess(Rule rule, DWORD access) {
    rule.access = access;
    return rule;
}
Rule from(Rule rule, int first) {
    rule.from = first;
    return rule;
}

INSTANTIATE_TEST_SUITE_P(
    Documented, ScenarioTest,
    ::testing::Values(
        // A scanner holds a file a moment, or for good.
        Scenario{"ReplaceHeldAMoment",
                 Kind::replaced,
                 {once(Fn::ReplaceFileW, ERROR_SHARING_VIOLATION, 2)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"ReplaceDeniedAMoment",
                 Kind::replaced,
                 {once(Fn::ReplaceFileW, ERROR_ACCESS_DENIED, 2)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"ReplaceHeldForGood",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_SHARING_VIOLATION)},
                 ERROR_SHARING_VIOLATION,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"OldNotRemovedForGood",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_UNABLE_TO_REMOVE_REPLACED)},
                 ERROR_UNABLE_TO_REMOVE_REPLACED,
                 "old",
                 false,
                 false,
                 false},
        // With a backup name, 1176 leaves both files their names.
        Scenario{"NewNotRenamedAMoment",
                 Kind::replaced,
                 {once(Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"NewNotRenamedForGood",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT)},
                 ERROR_UNABLE_TO_MOVE_REPLACEMENT,
                 "old",
                 false,
                 false,
                 false},
        // 1177: the old file has the backup name; the new one is moved in
        // again, or else the old one back.
        Scenario{"OldSetAsideNewMovedIn",
                 Kind::replaced,
                 {once(Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"OldSetAsideNewHeldAMomentThenMovedIn",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2),
                  once(Fn::MoveFileExW, ERROR_SHARING_VIOLATION, 3)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"OldSetAsideOldMovedBack",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2),
                  onTemporary(always(Fn::MoveFileExW, ERROR_ACCESS_DENIED))},
                 ERROR_ACCESS_DENIED,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"OldSetAsideNeitherMoves",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2),
                  always(Fn::MoveFileExW, ERROR_WRITE_FAULT)},
                 ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
                 nullptr,
                 true,
                 true,
                 false},
        // What cannot be removed is named; the delete disposition serves
        // where DeleteFileW refuses, and the temporary's own handle deletes
        // it while it is open.
        Scenario{"BackupNotRemoved",
                 Kind::replaced,
                 {onBackup(always(Fn::DeleteFileW, ERROR_ACCESS_DENIED)),
                  ofClass(always(Fn::SetFileInformationByHandle, ERROR_ACCESS_DENIED),
                          static_cast<FILE_INFO_BY_HANDLE_CLASS>(21))},
                 0,
                 "new",
                 false,
                 true,
                 false},
        Scenario{"BackupRefusedByNameRemovedByItsDisposition",
                 Kind::replaced,
                 {onBackup(always(Fn::DeleteFileW, ERROR_ACCESS_DENIED))},
                 0,
                 "new",
                 false,
                 false,
                 false},
        // A failure that gives no code (as Wine's DeleteFileW gives for a
        // read-only file) is a failure all the same.
        Scenario{"ReplaceFailsWithoutACode",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, 0)},
                 ERROR_CAN_NOT_COMPLETE,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"BackupRefusedWithoutACodeRemovedByItsDisposition",
                 Kind::replaced,
                 {onBackup(always(Fn::DeleteFileW, 0))},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"TemporaryNotRemoved",
                 Kind::replaced,
                 {always(Fn::ReplaceFileW, ERROR_SHARING_VIOLATION),
                  onTemporary(always(Fn::DeleteFileW, ERROR_SHARING_VIOLATION))},
                 ERROR_SHARING_VIOLATION,
                 "old",
                 false,
                 false,
                 true},
        Scenario{"TemporaryGoesWithItsHandleWhereNoNameMayBeRemoved",
                 Kind::replaced,
                 {once(Fn::FlushFileBuffers, ERROR_IO_DEVICE),
                  always(Fn::DeleteFileW, ERROR_ACCESS_DENIED),
                  ofClass(always(Fn::SetFileInformationByHandle, ERROR_ACCESS_DENIED),
                          static_cast<FILE_INFO_BY_HANDLE_CLASS>(21))},
                 ERROR_IO_DEVICE,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"DispositionRefusedAtCreation",
                 Kind::newFile,
                 {ofClass(once(Fn::SetFileInformationByHandle, ERROR_ACCESS_DENIED),
                          FileDispositionInfo)},
                 ERROR_ACCESS_DENIED,
                 nullptr,
                 false,
                 false,
                 false},
        // The data.
        Scenario{"DiskFull",
                 Kind::replaced,
                 {from(always(Fn::WriteFile, ERROR_DISK_FULL), 2)},
                 ERROR_DISK_FULL,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"ShortWrites",
                 Kind::replaced,
                 {[] {
                     Rule rule = always(Fn::WriteFile, kShort);
                     rule.shortWrite = true;
                     return rule;
                 }()},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"CutToLengthFailsAndTheOldContentIsPutBack",
                 Kind::hardLinked,
                 {once(Fn::SetEndOfFile, ERROR_IO_DEVICE)},
                 ERROR_IO_DEVICE,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"FlushAfterTheReplacementFails",
                 Kind::replaced,
                 {from(once(Fn::FlushFileBuffers, ERROR_IO_DEVICE), 2)},
                 ERROR_IO_DEVICE,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"PlacedFileHeldSoNotFlushed",
                 Kind::replaced,
                 {withAccess(onOutput(always(Fn::CreateFileW, ERROR_SHARING_VIOLATION)),
                             GENERIC_WRITE)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        // Opening.
        Scenario{"OutputHeld",
                 Kind::replaced,
                 {onOutput(always(Fn::CreateFileW, ERROR_SHARING_VIOLATION))},
                 ERROR_SHARING_VIOLATION,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"OutputDenied",
                 Kind::replaced,
                 {onOutput(always(Fn::CreateFileW, ERROR_ACCESS_DENIED))},
                 ERROR_ACCESS_DENIED,
                 "old",
                 false,
                 false,
                 false},
        Scenario{"NoNewFileBesideItSoCopiedOver",
                 Kind::replaced,
                 {onTemporary(always(Fn::CreateFileW, ERROR_ACCESS_DENIED))},
                 0,
                 "new",
                 false,
                 false,
                 false},
        // A new file is moved into place.
        Scenario{"NewFileMoveHeldAMoment",
                 Kind::newFile,
                 {once(Fn::MoveFileExW, ERROR_SHARING_VIOLATION, 2)},
                 0,
                 "new",
                 false,
                 false,
                 false},
        Scenario{"NewFileMoveDeniedForGood",
                 Kind::newFile,
                 {always(Fn::MoveFileExW, ERROR_WRITE_FAULT)},
                 ERROR_WRITE_FAULT,
                 nullptr,
                 false,
                 false,
                 false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace sys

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
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#else
#include <grp.h>
#include <pwd.h>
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
    // The lock is the folder's own: no lock file takes a name in it, nor a
    // mode from the umask.
    EXPECT_FALSE(fs::exists(path / ".session"));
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

#ifdef _WIN32
// The user's security identifier, as SDDL writes it.
std::wstring userSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char buffer[256];
    DWORD size = 0;
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

// Whether the tests run under Wine, which keeps no access list of its own.
bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The private folder's access list allows the user alone, full access,
// passed on to its files and folders, and nothing from the folder above
// (P: protected); no entry for anyone else, SYSTEM and the administrators
// among them.
TEST_F(PrivateFolderTest, TheAccessListAllowsTheUserAlone) {
    const std::wstring expected = L"D:P(A;OICI;FA;;;" + userSid() + L")";
    std::wstring built;
    ASSERT_EQ(detail::privateFolderSecurity(built), 0);
    EXPECT_EQ(built, expected);

    // What the folder has, read back through a handle of its own.
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    const HANDLE handle =
        ::CreateFileW(fs::path(folder.path()).c_str(), READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ::CloseHandle(handle);
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                       DACL_SECURITY_INFORMATION,
                                                                       &text, nullptr));
    const std::wstring got = text;
    ::LocalFree(text);
    ::LocalFree(descriptor);
    EXPECT_EQ(folder.remove(), 0);
    // Wine makes up a list from the Unix modes whatever was set, and
    // enforces none: there the folder is only what its modes make it.
    if (underWine())
        GTEST_SKIP() << "Wine keeps no access list: it gave " << fs::path(got).string();
    EXPECT_EQ(got, expected);
}
#endif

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
        detail::sessionCalls().removeEntry = [](detail::Held in, const std::string& entry,
                                                bool isFolder) {
            if (entry == "items.dat") return ErrorCode{5};
            return detail::nativeSessionCalls().removeEntry(in, entry, isFolder);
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

#ifndef _WIN32
// A session left under a umask that takes every bit is still found: the
// lock's mode is not the umask's.
TEST_F(PrivateFolderTest, ALockMadeUnderAnyUmaskIsLookedAtLater) {
    std::string left;
    const mode_t umask = ::umask(0777);
    {
        PrivateFolder folder;
        const ErrorCode made = folder.create("tessolin");
        const ErrorCode file = made == 0 ? folder.createFile("items.dat") : made;
        ::umask(umask);
        ASSERT_EQ(made, 0);
        ASSERT_EQ(file, 0);
        left = folder.path();
    }
    EXPECT_EQ(abandonedPrivateFolders("tessolin"), std::vector<std::string>{left});
}

// A base folder that others could reach is passed over, said why, for the
// next; one that is not there is passed over without a word.
TEST_F(PrivateFolderTest, AnUnsafeBaseIsPassedOverForTheNext) {
    fs::create_directory(dir_ / "open");
    fs::permissions(dir_ / "open", fs::perms::all);
    variable_->set((dir_ / "open").string());
    const ScopedVariable tmpdir("TMPDIR", base_.string());
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    EXPECT_TRUE(fs::equivalent(fs::path(folder.path()).parent_path(), base_));
    ASSERT_EQ(folder.passedOver().size(), 1u);
    EXPECT_EQ(folder.passedOver()[0].folder, (dir_ / "open").string());
    EXPECT_EQ(folder.passedOver()[0].from, "XDG_RUNTIME_DIR");
    EXPECT_EQ(folder.passedOver()[0].why, "other users may write it");
    EXPECT_TRUE(fs::is_empty(dir_ / "open"));
    // Nor are the folders that sessions left there looked for.
    EXPECT_EQ(folder.remove(), 0);
    { PrivateFolder ended; }
    fs::create_directory(dir_ / "open" / "tessolin-AAAAAA");
    EXPECT_TRUE(abandonedPrivateFolders("tessolin").empty());
}

// A folder that the user's private group may write (the user's own group,
// of the user's name and no other member, as under umask 002) is the
// user's alone; one that a group of others may write is not.
TEST_F(PrivateFolderTest, OnlyTheUsersPrivateGroupMayWriteTheBase) {
    const passwd* user = ::getpwuid(::geteuid());
    const group* own = user != nullptr ? ::getgrgid(user->pw_gid) : nullptr;
    if (own == nullptr || std::string(own->gr_name) != user->pw_name ||
        (own->gr_mem[0] != nullptr && std::string(own->gr_mem[0]) != user->pw_name)) {
        GTEST_SKIP() << "the user has no private group";
    }
    fs::permissions(base_, fs::perms(0770));
    ASSERT_EQ(::chown(base_.c_str(), ::geteuid(), user->pw_gid), 0);
    {
        PrivateFolder folder;
        ASSERT_EQ(folder.create("tessolin"), 0);
        EXPECT_TRUE(folder.passedOver().empty());
        EXPECT_TRUE(fs::equivalent(fs::path(folder.path()).parent_path(), base_));
        EXPECT_EQ(folder.remove(), 0);
    }
    const group* others = ::getgrnam("users");
    if (others == nullptr || others->gr_gid == user->pw_gid ||
        ::chown(base_.c_str(), ::geteuid(), others->gr_gid) != 0) {
        GTEST_SKIP() << "no other group to give the folder to";
    }
    const ScopedVariable tmpdir("TMPDIR", dir_.string());
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    ASSERT_EQ(folder.passedOver().size(), 1u);
    EXPECT_EQ(folder.passedOver()[0].why, "other users may write it");
    EXPECT_EQ(folder.remove(), 0);
}

TEST_F(PrivateFolderTest, AnotherUsersBaseIsPassedOver) {
    const auto user = test_support::unprivilegedUser();
    if (!user || user->isCaller) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directory(dir_ / "theirs");
    ASSERT_EQ(::chown((dir_ / "theirs").c_str(), user->uid, user->gid), 0);
    variable_->set((dir_ / "theirs").string());
    const ScopedVariable tmpdir("TMPDIR", base_.string());
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    EXPECT_TRUE(fs::equivalent(fs::path(folder.path()).parent_path(), base_));
    ASSERT_EQ(folder.passedOver().size(), 1u);
    EXPECT_EQ(folder.passedOver()[0].why, "another user owns it");
    EXPECT_TRUE(fs::is_empty(dir_ / "theirs"));
    EXPECT_EQ(folder.remove(), 0);
}

// A subfolder that is put in the place of a link between the listing and
// its removal is removed as the link: what it leads to stays.
TEST_F(PrivateFolderTest, ALinkSwappedInDuringTheRemovalIsNotFollowed) {
    PrivateFolder folder;
    ASSERT_EQ(folder.create("tessolin"), 0);
    const fs::path path = folder.path();
    fs::create_directory(path / "state");
    writeFile(path / "state" / "undo", "undo");
    fs::create_directory(dir_ / "elsewhere");
    writeFile(dir_ / "elsewhere" / "keep.dat", "kept");
    static fs::path swapIn;
    static fs::path target;
    swapIn = path / "state";
    target = dir_ / "elsewhere";
    detail::sessionCalls().openFolder = [](detail::Held in, const std::string& name,
                                           detail::Held& opened) {
        if (name == "state") {
            fs::remove_all(swapIn);
            fs::create_directory_symlink(target, swapIn);
        }
        return detail::nativeSessionCalls().openFolder(in, name, opened);
    };
    EXPECT_NE(folder.remove(), 0);
    detail::sessionCalls() = detail::nativeSessionCalls();
    EXPECT_EQ(readFile(dir_ / "elsewhere" / "keep.dat"), "kept");
    EXPECT_EQ(folder.remove(), 0) << "the link goes as a link";
    EXPECT_EQ(readFile(dir_ / "elsewhere" / "keep.dat"), "kept");
    EXPECT_FALSE(fs::exists(path));
}
#endif

// The rules of the base folder's choice, the system played by doubles:
// each base's status and the status of each folder above it.
detail::FolderStatus statusOf(const char* kind) {
    const std::string k = kind;
    detail::FolderStatus status;
    status.folder = k != "file";
    status.own = k.starts_with("own");
    status.system = k.starts_with("root");
    status.othersMayWrite = k.ends_with("0777") || k.ends_with("1777");
    status.sticky = k.ends_with("1777");
    return status;
}

struct BaseCase {
    const char* name;
    // For each of XDG_RUNTIME_DIR, TMPDIR and /tmp: the folder's kind and the
    // kind of the one above it (or "missing" when it is not there).
    std::vector<std::pair<const char*, const char*>> bases;
    std::string chosen;  // empty: none
    std::vector<std::string> passedOver;
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class BaseChoice : public ::testing::TestWithParam<BaseCase> {
protected:
    void SetUp() override {
        playing = &GetParam();
        detail::SessionCalls& calls = detail::sessionCalls();
        calls.privateBases = [] {
            return std::vector<detail::BaseCandidate>{{"run", "XDG_RUNTIME_DIR"},
                                                      {"tmpdir", "TMPDIR"},
                                                      {"tmp", ""}};
        };
        calls.openBase = [](const std::string& name, detail::Held& folder, std::string& real,
                            std::vector<detail::FolderStatus>& chain) {
            const std::size_t at = name == "run" ? 0 : name == "tmpdir" ? 1 : 2;
            const auto& [kind, above] = playing->bases.at(at);
            if (std::string(kind) == "missing") return ErrorCode{2};
            chain = {statusOf(kind), statusOf(above)};
            folder = static_cast<detail::Held>(at);
            real = "real " + name;
            return ErrorCode{0};
        };
        calls.closeFolder = [](detail::Held) {};
        // The choice is what matters: nothing is made.
        calls.makeFolder = [](detail::Held, std::string_view, std::string&) {
            return ErrorCode{99};
        };
    }
    void TearDown() override { detail::sessionCalls() = detail::nativeSessionCalls(); }
    static inline const BaseCase* playing = nullptr;
};

TEST_P(BaseChoice, TheFirstSafeBaseIsUsedAndEachUnsafeOneSaid) {
    PrivateFolder folder;
    const ErrorCode made = folder.create("tessolin");
    if (GetParam().chosen.empty()) {
        EXPECT_EQ(made, kNoSafeBase);
        EXPECT_FALSE(sessionErrorText(made).empty());
    } else {
        EXPECT_EQ(made, 99);
        EXPECT_EQ(folder.base(), "real " + GetParam().chosen);
    }
    std::vector<std::string> said;
    for (const PassedOver& base : folder.passedOver())
        said.push_back(base.folder + ": " + base.why);
    EXPECT_EQ(said, GetParam().passedOver);
    EXPECT_TRUE(folder.path().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BaseChoice,
    ::testing::Values(
        BaseCase{"OwnPrivate",
                 {{"own0700", "root0755"}, {"own0700", "root0755"}, {"root1777", "root0755"}},
                 "run",
                 {}},
        BaseCase{"AnotherUsers",
                 {{"other0700", "root0755"}, {"own0700", "root0755"}, {"root1777", "root0755"}},
                 "tmpdir",
                 {"run: another user owns it"}},
        BaseCase{"OwnButOpenToAll",
                 {{"own0777", "root0755"}, {"missing", ""}, {"root1777", "root0755"}},
                 "tmp",
                 {"run: other users may write it"}},
        BaseCase{"OwnStickyIsNotTheSystems",
                 {{"own1777", "root0755"}, {"own0700", "root0755"}, {"root1777", "root0755"}},
                 "tmpdir",
                 {"run: other users may write it"}},
        BaseCase{"RootsWithoutStickyBit",
                 {{"root0777", "root0755"}, {"missing", ""}, {"root1777", "root0755"}},
                 "tmp",
                 {"run: other users may write it"}},
        BaseCase{"AnotherUsersFolderAbove",
                 {{"own0700", "other0755"}, {"own0700", "root1777"}, {"root1777", "root0755"}},
                 "tmpdir",
                 {"run: another user owns a folder above it"}},
        BaseCase{"AFolderAboveOpenToAll",
                 {{"own0700", "root0777"}, {"own0700", "own0755"}, {"root1777", "root0755"}},
                 "tmpdir",
                 {"run: other users may write a folder above it"}},
        BaseCase{"NotAFolder",
                 {{"file", "root0755"}, {"missing", ""}, {"root1777", "root0755"}},
                 "tmp",
                 {"run: it is not a folder"}},
        BaseCase{"MissingIsNotSaid",
                 {{"missing", ""}, {"missing", ""}, {"root1777", "root0755"}},
                 "tmp",
                 {}},
        BaseCase{"NoneSafe",
                 {{"other0700", "root0755"}, {"missing", ""}, {"root0777", "root0755"}},
                 "",
                 {"run: another user owns it", "tmp: other users may write it"}}),
    [](const auto& test) { return std::string(test.param.name); });

// What is made is looked at through what was opened: a folder that is not
// the one made, not the user's, or not for the user alone is refused, and
// left as it is (it may be another's, and is not this session's to empty).
struct MadeCase {
    const char* name;
    bool sameObject = true;
    bool own = true;
    bool userAlone = true;
    ErrorCode expected = kNotPrivate;
};

void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.name; }

class MadeFolder : public ::testing::TestWithParam<MadeCase> {
protected:
    void SetUp() override {
        playing = &GetParam();
        log.clear();
        detail::SessionCalls& calls = detail::sessionCalls();
        calls.privateBases = [] { return std::vector<detail::BaseCandidate>{{"base", ""}}; };
        calls.openBase = [](const std::string&, detail::Held& folder, std::string& real,
                            std::vector<detail::FolderStatus>& chain) {
            chain = {statusOf("own0700")};
            folder = 1;
            real = "base";
            return ErrorCode{0};
        };
        calls.makeFolder = [](detail::Held, std::string_view prefix, std::string& name) {
            name = std::string(prefix) + "-XXXXXX";
            return ErrorCode{0};
        };
        calls.statusAt = [](detail::Held, const std::string&, detail::FolderStatus& status) {
            status = statusOf("own0700");
            status.node = 1;
            return ErrorCode{0};
        };
        calls.openFolder = [](detail::Held, const std::string&, detail::Held& opened) {
            opened = 2;
            return ErrorCode{0};
        };
        calls.statusOf = [](detail::Held, detail::FolderStatus& status) {
            status = statusOf(playing->own ? "own0700" : "other0700");
            status.node = playing->sameObject ? 1 : 2;
            return ErrorCode{0};
        };
        calls.makeUserAlone = [](detail::Held) {
            log.push_back("made alone");
            return playing->userAlone ? ErrorCode{0} : kNotPrivate;
        };
        calls.takeLock = [](detail::Held, bool, detail::Held& lock) {
            log.push_back("locked");
            lock = 3;
            return ErrorCode{0};
        };
        calls.dropLock = [](detail::Held) {};
        calls.closeFolder = [](detail::Held) {};
        calls.listFolder = [](detail::Held, std::vector<detail::FolderEntry>& entries) {
            log.push_back("listed");
            entries.clear();
            return ErrorCode{0};
        };
        calls.removeEntry = [](detail::Held, const std::string& name, bool) {
            log.push_back("removed " + name);
            return ErrorCode{0};
        };
    }
    void TearDown() override { detail::sessionCalls() = detail::nativeSessionCalls(); }
    static inline const MadeCase* playing = nullptr;
    static inline std::vector<std::string> log;
};

TEST_P(MadeFolder, IsTheUsersAloneAndTheOneMade) {
    PrivateFolder folder;
    EXPECT_EQ(folder.create("tessolin"), GetParam().expected);
    if (GetParam().expected == 0) {
        EXPECT_EQ(log, (std::vector<std::string>{"made alone", "locked"}));
        EXPECT_TRUE(folder.path().ends_with("tessolin-XXXXXX")) << folder.path();
    } else {
        EXPECT_TRUE(folder.path().empty());
        for (const std::string& step : log) EXPECT_FALSE(step.starts_with("removed")) << step;
        EXPECT_EQ(std::count(log.begin(), log.end(), "locked"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, MadeFolder,
                         ::testing::Values(MadeCase{"AsMade", true, true, true, 0},
                                           MadeCase{"AnotherObject", false, true, true},
                                           MadeCase{"AnotherUsers", true, false, true},
                                           MadeCase{"NotForTheUserAlone", true, true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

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

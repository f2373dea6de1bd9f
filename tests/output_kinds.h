// The kinds of output a user may name, and what each must become: one table
// that the file layer's OutputFile, Tessolin and Marrowby are each run
// against, so that all three keep the same promise for every kind. A runner
// picks the output's name, lets the kind prepare it, runs, checks what the
// run said against the kind's refusal, and then the files with
// expectFilesAfter().
#pragma once

#include "file_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace output_kinds {

namespace fs = std::filesystem;
using test_support::namesIn;
using test_support::readFile;
using test_support::writeFile;

// Why a kind is refused.
enum class Refusal {
    none,
    permissionDenied,
    notPermitted,
    isAFolder,
    otherUsersFile,  // another user's, in a sticky folder others may write
    otherUsersLink,  // another user's link, in a folder others may write
};

// When: at the open, before anything is written, or at the end, as the new
// file takes the old one's place.
enum class RefusedAt { open, end };

// The system's code for a refusal.
inline int errorCodeOf(Refusal refusal) {
    switch (refusal) {
#ifdef _WIN32
    case Refusal::permissionDenied:
    case Refusal::notPermitted:
    case Refusal::isAFolder:
        return ERROR_ACCESS_DENIED;
#else
    case Refusal::permissionDenied:
        return EACCES;
    case Refusal::notPermitted:
        return EPERM;
    case Refusal::isAFolder:
        return EISDIR;
#endif
    case Refusal::otherUsersFile:
        return sys::kOtherUsersFile;
    case Refusal::otherUsersLink:
        return sys::kOtherUsersLink;
    case Refusal::none:
        break;
    }
    return 0;
}

// Where one run stands.
struct Place {
    fs::path dir;
    std::string name;        // the output as the run names it, within dir
    std::string newContent;  // what the run writes
#ifndef _WIN32
    test_support::Unprivileged user{::geteuid(), ::getegid(), true};  // who runs it
#endif
    fs::path output() const { return dir / name; }
};

// What an existing output holds before the run: longer than any run's new
// content, so that a replacement that leaves a tail shows.
inline const std::string kOld = std::string(3000, 'o') + "\r\n";

// The number of names a file has. (The Windows C runtime's stat always
// says 1, whatever the file system holds.)
inline unsigned linkCount(const fs::path& file) {
#ifdef _WIN32
    const HANDLE handle = ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
    ::CloseHandle(handle);
    return known ? static_cast<unsigned>(information.nNumberOfLinks) : 0;
#else
    return static_cast<unsigned>(fs::hard_link_count(file));
#endif
}

#ifndef _WIN32
inline struct stat statOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

inline fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

inline void giveTo(const test_support::Unprivileged& user, const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
}

// A user who is neither the one a kind runs as nor root: the owner of what
// a third user planted. No account needs to hold the number.
inline const test_support::Unprivileged kThirdUser{64999, 64999, false};

inline mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
#endif

struct OutputKind {
    const char* name;
    // Run as a user whom file modes bind, which needs the tests to run as
    // root (to be someone else). The Windows program and the Windows layer
    // run as the caller: there the read-only attribute binds everyone.
    bool asAnotherUser;
    // A device named in place of the runner's name; nullptr for a file.
    const char* device;
    bool existing;  // the content lies there before the run: kOld
    std::function<void(const Place&)> prepare;
    Refusal refusal;
    RefusedAt refusedAt;
    // The names the folder holds afterwards, besides the runner's own.
    std::function<std::set<std::string>(const Place&)> names;
    // The file that takes the content: the output itself when none.
    std::function<fs::path(const Place&)> landsAt;
    // What else must hold afterwards (modes, owners, links), when any.
    std::function<void(const Place&)> check;
    // Why the kind is not run against the Windows program, or none.
    const char* notOnWindows = nullptr;

    fs::path target(const Place& place) const { return landsAt ? landsAt(place) : place.output(); }
};

inline void PrintTo(const OutputKind& kind, std::ostream* os) { *os << kind.name; }

inline std::set<std::string> justTheOutput(const Place& place) { return {place.name}; }

// Gives the place the user the kind runs as; false when the kind needs
// another user and none can be had, as when the tests do not run as root.
// On Windows the caller runs every kind.
inline bool findUserFor([[maybe_unused]] const OutputKind& kind, [[maybe_unused]] Place& place) {
#ifndef _WIN32
    if (kind.asAnotherUser) {
        const auto user = test_support::unprivilegedUser();
        if (!user || user->isCaller) return false;
        place.user = *user;
    }
#endif
    return true;
}
constexpr const char* kNoOtherUser = "needs root to act as another user";

// The files after a run: the new content where the kind puts it, or the
// old content (or none) where it was refused, and nothing in the folder but
// the kind's names and the runner's own.
inline void expectFilesAfter(const OutputKind& kind, const Place& place,
                             std::set<std::string> own) {
    if (kind.device == nullptr) {
        const fs::path target = kind.target(place);
        if (kind.refusal == Refusal::none) {
            EXPECT_TRUE(readFile(target) == place.newContent) << "the new content is not there";
        } else if (kind.existing) {
            EXPECT_TRUE(readFile(target) == kOld) << "the old content is not kept";
        } else {
            EXPECT_FALSE(fs::is_regular_file(target)) << "a refused output was made";
        }
        const std::set<std::string> names = kind.names(place);
        own.insert(names.begin(), names.end());
    }
    EXPECT_EQ(namesIn(place.dir), own);
    if (kind.check) kind.check(place);
}

inline fs::path symlinkTarget(const Place& place) { return place.dir / "sub" / "target.dat"; }
inline std::set<std::string> linkAndItsFolder(const Place& place) { return {place.name, "sub"}; }
inline void linkToAnOldTarget(const Place& place) {
    fs::create_directory(place.dir / "sub");
    writeFile(symlinkTarget(place), kOld);
    fs::create_symlink(fs::path("sub") / "target.dat", place.output());
}

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

inline const std::vector<OutputKind>& outputKinds() {
    static const std::vector<OutputKind> kinds = {
        {"NewFile", false, nullptr, false, [](const Place&) {}, Refusal::none, RefusedAt::open,
         justTheOutput, nullptr, nullptr},
        {"ExistingLongerFileReplacedWhole", false, nullptr, true,
         [](const Place& p) { writeFile(p.output(), kOld); }, Refusal::none, RefusedAt::open,
         justTheOutput, nullptr, nullptr},
        // A file with two names stays one file, its content replaced.
        {"HardLinkBothNamesSeeTheNewContent", false, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             fs::create_hard_link(p.output(), p.dir / "other.dat");
#ifndef _WIN32
             fs::permissions(p.output(), fs::perms(0640));
#endif
         },
         Refusal::none, RefusedAt::open,
         [](const Place& p) {
             return std::set<std::string>{p.name, "other.dat"};
         },
         nullptr,
         [](const Place& p) {
             EXPECT_TRUE(readFile(p.dir / "other.dat") == p.newContent);
             EXPECT_EQ(linkCount(p.output()), 2u);
#ifndef _WIN32
             EXPECT_EQ(modeOf(p.output()), fs::perms(0640));
#endif
         }},
        {"DeviceWrittenDirectly", false, kNullDevice, false, [](const Place&) {}, Refusal::none,
         RefusedAt::open, nullptr, nullptr, nullptr},
        {"FolderRefused", false, nullptr, false,
         [](const Place& p) { fs::create_directory(p.output()); }, Refusal::isAFolder,
         RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) { EXPECT_TRUE(fs::is_directory(p.output())); }},
        // Refused whoever runs it on Windows, where the mode is the
        // read-only attribute.
        {"ReadOnlyFileRefused", true, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             fs::permissions(p.output(), fs::perms(0444));
         },
         Refusal::permissionDenied, RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) {
             EXPECT_EQ(fs::status(p.output()).permissions() & fs::perms::owner_write,
                       fs::perms::none);
         }},
#ifndef _WIN32
        // The kinds below need links, which Windows lets only privileged
        // users make, or Unix modes and users: the Windows build's own
        // runners cannot prepare them. The Windows program is run from Linux
        // against those that have no notOnWindows.

        // A link is written through to its target, and stays a link.
        {"SymlinkWrittenThroughToItsTarget", false, nullptr, true, linkToAnOldTarget, Refusal::none,
         RefusedAt::open, linkAndItsFolder, symlinkTarget,
         [](const Place& p) {
             EXPECT_TRUE(fs::is_symlink(p.output()));
             EXPECT_EQ(fs::read_symlink(p.output()), fs::path("sub") / "target.dat");
             EXPECT_EQ(namesIn(p.dir / "sub"), std::set<std::string>{"target.dat"});
         }},
        {"SymlinkToAMissingFileCreatesIt", false, nullptr, false,
         [](const Place& p) { fs::create_symlink("new.dat", p.output()); }, Refusal::none,
         RefusedAt::open,
         [](const Place& p) {
             return std::set<std::string>{p.name, "new.dat"};
         },
         [](const Place& p) { return p.dir / "new.dat"; },
         [](const Place& p) { EXPECT_TRUE(fs::is_symlink(p.output())); },
         "on Windows the new file takes the place of a link to a missing file"},
        {"ModeKept", false, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             fs::permissions(p.output(), fs::perms(0604));
         },
         Refusal::none, RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) { EXPECT_EQ(modeOf(p.output()), fs::perms(0604)); },
         "Unix modes; Windows keeps the file's attributes"},
        // The mode is the target's, not the link's.
        {"SymlinkTargetModeKept", false, nullptr, true,
         [](const Place& p) {
             linkToAnOldTarget(p);
             fs::permissions(symlinkTarget(p), fs::perms(0604));
         },
         Refusal::none, RefusedAt::open, linkAndItsFolder, symlinkTarget,
         [](const Place& p) {
             EXPECT_TRUE(fs::is_symlink(p.output()));
             EXPECT_EQ(modeOf(symlinkTarget(p)), fs::perms(0604));
         },
         "Unix modes; Windows keeps the file's attributes"},
        // Root's run keeps the file another user owns that user's.
        {"OwnerKept", false, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             const auto user = test_support::unprivilegedUser();
             ASSERT_TRUE(user && !user->isCaller) << "needs root to give a file away";
             giveTo(*user, p.output());
         },
         Refusal::none, RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) {
             const auto user = test_support::unprivilegedUser();
             EXPECT_EQ(statOf(p.output()).st_uid, user->uid);
             EXPECT_EQ(statOf(p.output()).st_gid, user->gid);
         },
         "Unix owners"},
        // A folder that takes no new file, and a file the user may write in
        // it: written in place, owner and mode kept.
        {"UnwritableFolderWritableFileWrittenInPlace", true, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             giveTo(p.user, p.output());
             fs::permissions(p.output(), fs::perms(0600));
             fs::permissions(p.dir, fs::perms(0755));
         },
         Refusal::none, RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) {
             EXPECT_EQ(statOf(p.output()).st_uid, p.user.uid);
             EXPECT_EQ(modeOf(p.output()), fs::perms(0600));
         },
         "POSIX files and users only"},
        // A folder the user may write and search but not read: the folder
        // does not open to have its new name synced, which is no failure.
        {"FolderWithoutReadRightTakesTheFile", true, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             giveTo(p.user, p.output());
             fs::permissions(p.dir, fs::perms(0733));
         },
         Refusal::none, RefusedAt::open, justTheOutput, nullptr, nullptr,
         "POSIX files and users only"},
        {"NewFileInUnwritableFolderRefused", true, nullptr, false,
         [](const Place& p) { fs::permissions(p.dir, fs::perms(0755)); }, Refusal::permissionDenied,
         RefusedAt::open, [](const Place&) { return std::set<std::string>{}; }, nullptr, nullptr,
         "POSIX files and users only"},
        // In a sticky folder a user may write another user's file but not
        // rename over it: the last step fails on its own, and the old file
        // stays.
        {"StickyFolderRefusesTheReplacement", true, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             fs::permissions(p.output(), fs::perms(0666));
             fs::permissions(p.dir, fs::perms(01777));
         },
         Refusal::notPermitted, RefusedAt::end, justTheOutput, nullptr,
         [](const Place& p) { EXPECT_EQ(modeOf(p.output()), fs::perms(0666)); },
         "POSIX files and users only"},
        // A file a third user planted in a sticky folder that everyone may
        // write (as /tmp): neither the user's nor the folder's owner's, so
        // not written, whatever the kernel's protected_regular says.
        {"OtherUsersFileInStickyFolderRefused", true, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             fs::permissions(p.output(), fs::perms(0666));
             giveTo(kThirdUser, p.output());
             fs::permissions(p.dir, fs::perms(01777));
         },
         Refusal::otherUsersFile, RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) {
             EXPECT_EQ(statOf(p.output()).st_uid, kThirdUser.uid);
             EXPECT_EQ(modeOf(p.output()), fs::perms(0666));
         },
         "POSIX files and users only"},
        // A third user's link in a folder others may write leads wherever
        // that user chose: not followed, its target untouched.
        {"OtherUsersLinkInSharedFolderRefused", true, nullptr, true,
         [](const Place& p) {
             linkToAnOldTarget(p);
             giveTo(kThirdUser, p.output());
             fs::permissions(p.dir, fs::perms(01777));
         },
         Refusal::otherUsersLink, RefusedAt::open, linkAndItsFolder, symlinkTarget,
         [](const Place& p) { EXPECT_TRUE(fs::is_symlink(p.output())); },
         "POSIX files and users only"},
        // A third user's 0666 file in a folder everyone may write, without
        // the sticky bit: replaced by the user's own file, which takes no
        // permission the umask would not give a new one.
        {"OtherUsersFileInSharedFolderGivesNoMode", true, nullptr, true,
         [](const Place& p) {
             writeFile(p.output(), kOld);
             fs::permissions(p.output(), fs::perms(0666));
             giveTo(kThirdUser, p.output());
             fs::permissions(p.dir, fs::perms(0777));
         },
         Refusal::none, RefusedAt::open, justTheOutput, nullptr,
         [](const Place& p) {
             EXPECT_EQ(statOf(p.output()).st_uid, p.user.uid);
             EXPECT_EQ(modeOf(p.output()), fs::perms(0666 & ~currentUmask()));
         },
         "POSIX files and users only"},
#endif
    };
    return kinds;
}

// Every kind, for INSTANTIATE_TEST_SUITE_P.
inline auto allKinds() { return ::testing::ValuesIn(outputKinds()); }

}  // namespace output_kinds

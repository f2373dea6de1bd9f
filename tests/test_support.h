// Helpers shared by the tests: whole-file reads and writes for checking
// results, a temporary folder per test, in-memory readers, and the user
// whom file modes bind; and a few lines of notes that tell plain text from
// each game's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#endif

namespace test_support {

// A few lines of ordinary prose and data, as a data file's notes might be:
// enough text for the identification to tell plain text from each game's.
inline const std::string kNotes =
    "The second battalion holds the ridge north of the river crossing.\n"
    "Its three companies keep one platoon each in reserve behind the farm.\n"
    "Supply comes by the road from the depot, two hours away by truck.\n"
    "Name, strength, morale: Harlow 120 85, Brenn 96 70, Osk 110 90.\n"
    "When the bridge falls, the reserve moves to the ford at first light.\n"
    "Artillery support is limited to the mortar section and one battery.\n"
    "Weather: rain for two days, then clear; the fields turn to mud.\n"
    "Orders are to delay the enemy until the relief column arrives.\n"
    "Casualties so far are light, but ammunition runs short in the east.\n"
    "A scout team reports armour gathering beyond the woods at dusk.\n";

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names of the entries of `dir`: what a user listing it sees.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A fresh folder named after the running test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = std::filesystem::temp_directory_path() /
               ("skarnveld-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // A case may leave folders and files locked against the test's own
        // user, or read-only (which Windows will not remove).
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_symlink(ignored)) continue;
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
};

// A reader over `input` in the form both programs' passes take: fills the
// buffer with the next bytes, 0 at the end. `input` must outlive it.
// `word` as one word for sh, whatever it holds.
inline std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted.append("'\\''");
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

inline auto memoryReader(std::string_view input) {
    return [input](std::span<char> buffer) mutable -> std::ptrdiff_t {
        const std::size_t n = std::min(buffer.size(), input.size());
        input.copy(buffer.data(), n);
        input.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    };
}

#ifndef _WIN32
// The one way the tests run a case as a user whom file modes bind. Root
// ignores modes, so a run as root goes as nobody; any other caller is such
// a user itself.
struct Unprivileged {
    uid_t uid;
    gid_t gid;
    bool isCaller;  // no other user: a case that needs one cannot run
};

inline std::optional<Unprivileged> unprivilegedUser() {
    if (::geteuid() != 0) return Unprivileged{::geteuid(), ::getegid(), true};
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return std::nullopt;
    return Unprivileged{nobody->pw_uid, nobody->pw_gid, false};
}

// The words before a program that start it as `user`, none for the caller.
// They go right before the program: setpriv starts it even from a build
// folder that only root may enter, where a program started by the user in
// turn (env, a shell) could not.
inline std::vector<std::string> startingAs(const Unprivileged& user) {
    if (user.isCaller) return {};
    return {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
            "--clear-groups", "--"};
}

// The same as one shell word list.
inline std::string startingAsInShell(const Unprivileged& user) {
    std::string words;
    for (const std::string& word : startingAs(user)) words += word + " ";
    return words;
}

// Runs `work` in a child process as `user`; gives back what it returned,
// or a text that says why the child could not say it.
inline std::string runAs(const Unprivileged& user, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "runAs: no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "runAs: no child";
    if (child == 0) {
        ::close(fds[0]);
        if (!user.isCaller &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
            ::_exit(3);
        }
        const std::string said = work();
        const bool written =
            ::write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "runAs: the child ended with status " + std::to_string(status);
    }
    return said;
}
#endif

}  // namespace test_support

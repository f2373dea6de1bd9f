// Tessolin's edit with the system played by doubles where a test cannot
// place a moment otherwise: a stop signal that comes once the editor has
// ended, or while the edit is being put in place, keeps the edit, names it,
// leaves the file as it was, and ends the run by the signal; a change that
// another program makes to the file while the edit is enciphered back is
// kept, and so is the edit. Each run is a child process, which a signal
// ends.
#include "cipher_pass.h"
#include "file_edit.h"
#include "file_io.h"
#include "file_pass.h"
#include "session_calls.h"
#include "system_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::writeFile;

const std::string kPlain = "Brigade 1\r\nBrigade 2\r\n";
// The copy the editor is given: its lines end as the system's do.
const std::string kCopy = "Brigade 1\nBrigade 2\n";

// The editor double: appends a line to the copy, and is done at once.
sys::ErrorCode appendingEditor(const std::string&, const std::string& file,
                               sys::detail::Process& process) {
    std::ofstream(file, std::ios::binary | std::ios::app) << "Brigade 3\r\n";
    process.id = 1;
    return 0;
}

sys::detail::Waited endedAtOnce(sys::detail::Process&, const sys::InterruptWatch*, int,
                                sys::EditorEnd&) {
    return sys::detail::Waited::ended;
}

class EditStop : public test_support::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        fs::create_directory(dir_ / "run");
        writeFile(dir_ / "plain.dat", kPlain);
        tessolin::PassFiles files;
        files.input = (dir_ / "plain.dat").string();
        files.output = (dir_ / "items.dat").string();
        ASSERT_TRUE(tessolin::passFiles(tessolin::CipherDirection::encrypt, 2, files, std::cerr));
        old_ = readFile(dir_ / "items.dat");
    }

    // Runs the edit in a child, with `prepare` putting its doubles in place
    // first; its status as a shell shows it, and its error stream in $err_.
    int runEdit(void (*prepare)()) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
            const int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(err, 2) < 0) ::_exit(120);
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
            auto& session = sys::detail::sessionCalls();
            session.startEditor = appendingEditor;
            session.waitFor = endedAtOnce;
            session.endProcess = [](const sys::detail::Process&, int) {};
            session.closeProcess = [](sys::detail::Process&) {};
            prepare();
            const int status =
                tessolin::editFile(2, false, (dir_ / "items.dat").string(), std::cerr);
            std::cerr.flush();
            ::_exit(status);
        }
        int raw = 0;
        ::waitpid(child, &raw, 0);
        err_ = readFile(dir_ / "stderr");
        return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
    }

    // The one private folder left, and the copy in it.
    fs::path keptCopy() {
        for (const auto& entry : fs::directory_iterator(dir_ / "run"))
            return entry.path() / "items.dat";
        return {};
    }

    std::string old_;
    std::string err_;
};

TEST_F(EditStop, OnceTheEditorHasEndedKeepsTheEdit) {
    // The signal comes as the editor is found to have ended.
    const int status = runEdit([] {
        sys::detail::sessionCalls().waitFor = [](sys::detail::Process& process,
                                                 const sys::InterruptWatch* watch, int milliseconds,
                                                 sys::EditorEnd& end) {
            std::raise(SIGTERM);
            return endedAtOnce(process, watch, milliseconds, end);
        };
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    const fs::path copy = keptCopy();
    EXPECT_EQ(err_, "tessolin: the edit is kept in '" + copy.string() + "'\n");
    EXPECT_EQ(readFile(copy), kCopy + "Brigade 3\r\n");
    EXPECT_EQ(readFile(dir_ / "items.dat"), old_);
}

TEST_F(EditStop, WhileTheEditIsPutInPlaceKeepsTheEdit) {
    // The signal comes as the enciphered edit is synced, before it takes the
    // file's place: the first sync of the run (the plain copy has none).
    const int status = runEdit([] {
        sys::detail::systemCalls().sync = [](sys::detail::NativeFile file) {
            static int syncs = 0;
            if (++syncs == 1) std::raise(SIGTERM);
            return sys::detail::nativeSystemCalls().sync(file);
        };
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    const fs::path copy = keptCopy();
    EXPECT_EQ(err_, "tessolin: the edit is kept in '" + copy.string() + "'\n");
    EXPECT_EQ(readFile(copy), kCopy + "Brigade 3\r\n");
    EXPECT_EQ(readFile(dir_ / "items.dat"), old_);
    EXPECT_EQ(test_support::namesIn(dir_),
              (std::set<std::string>{"items.dat", "plain.dat", "run", "stderr"}));
}

// The plain copy needs no durability, and a sync of it or of its folder
// would force the plain text onto the disk: only the enciphered edit and
// the file's folder are synced.
std::string syncLog;  // where the child notes what it synced

TEST_F(EditStop, NothingPlainIsSynced) {
    syncLog = (dir_ / "synced").string();
    EXPECT_EQ(runEdit([] {
                  sys::detail::systemCalls().sync = [](sys::detail::NativeFile file) {
                      char target[4096] = {};
                      const std::string link = "/proc/self/fd/" + std::to_string(file);
                      if (::readlink(link.c_str(), target, sizeof target - 1) < 0) {
                          std::strcpy(target, "?");
                      }
                      std::ofstream(syncLog, std::ios::app) << "file " << target << "\n";
                      return sys::detail::nativeSystemCalls().sync(file);
                  };
                  sys::detail::systemCalls().syncPlaced = [](const std::string& placed,
                                                             bool& wholeFolder) {
                      std::ofstream(syncLog, std::ios::app) << "placed " << placed << "\n";
                      return sys::detail::nativeSystemCalls().syncPlaced(placed, wholeFolder);
                  };
              }),
              0);
    const std::string synced = readFile(dir_ / "synced");
    EXPECT_EQ(synced.find((dir_ / "run").string()), std::string::npos) << synced;
    EXPECT_NE(synced.find("placed " + (dir_ / "items.dat").string()), std::string::npos) << synced;
}

// Another program changes the file while the edit is being enciphered back
// into a temporary beside it, after every look before the pass: the look
// just before the commit finds it, keeps the edit, and leaves that
// program's change.
TEST_F(EditStop, AChangeDuringTheWriteBackIsNotOverwritten) {
    static fs::path file;
    file = dir_ / "items.dat";
    const int status = runEdit([] {
        sys::detail::systemCalls().createUnnamed = [](const std::string& folder,
                                                      sys::detail::NativeFile& made) {
            // The temporary beside the file for the write-back: the second,
            // after the one the check of the file makes and lets go.
            static int beside = 0;
            if (fs::path(folder) == file.parent_path() && ++beside == 2)
                std::ofstream(file, std::ios::binary | std::ios::app) << "another's line\r\n";
            return sys::detail::nativeSystemCalls().createUnnamed(folder, made);
        };
    });
    EXPECT_EQ(status, 1);
    const fs::path copy = keptCopy();
    EXPECT_EQ(err_, "tessolin: '" + file.string() +
                        "' was changed by another program during the edit; the edit is kept in '" +
                        copy.string() + "'\n");
    EXPECT_EQ(readFile(copy), kCopy + "Brigade 3\r\n");
    EXPECT_EQ(readFile(file), old_ + "another's line\r\n");
}

// Without a stop the same doubles put the edit in place: the stops above
// are what kept it.
TEST_F(EditStop, NoStopPutsTheEditInPlace) {
    EXPECT_EQ(runEdit([] {}), 0);
    EXPECT_EQ(err_, "");
    EXPECT_TRUE(fs::is_empty(dir_ / "run"));
    EXPECT_NE(readFile(dir_ / "items.dat"), old_);
}

// The edit in place and a later step failed (the folder's sync after the
// rename): the message says what failed and that the edit is in place,
// nothing is said to be kept, the copy goes, and the status is 1.
TEST_F(EditStop, AFailureOnceTheEditIsInPlaceSaysSoWithoutKeepingIt) {
    EXPECT_EQ(runEdit([] {
                  sys::detail::systemCalls().syncPlaced = [](const std::string&, bool&) {
                      return sys::ErrorCode{EIO};
                  };
              }),
              1);
    EXPECT_EQ(err_, "tessolin: cannot finish writing '" + (dir_ / "items.dat").string() +
                        "': " + sys::errorText(EIO) + "; the edit is in place\n");
    EXPECT_NE(readFile(dir_ / "items.dat"), old_);
    EXPECT_TRUE(fs::is_empty(dir_ / "run")) << "the copy is left";
}

}  // namespace

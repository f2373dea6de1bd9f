// Tessolin's pass between files where the file layer leaves a file of its
// own beside the output that it cannot remove (as Windows' ReplaceFileW can
// make it, with the removal refused): each is named with the system's reason
// on the error stream, and the pass fails, even where the new content is in
// place. Played through the layer's table, in the program's own code.
#include "file_pass.h"
#include "left_behind.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using left_behind::Left;
using test_support::namesIn;
using test_support::readFile;
using test_support::writeFile;

fs::path pathOf(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

class LeftBehindPass : public test_support::TempFolderTest,
                       public ::testing::WithParamInterface<left_behind::Case> {
protected:
    PassFiles files(const char* output) const {
        PassFiles names;
        names.input = (dir_ / "plain.dat").string();
        names.output = (dir_ / output).string();
        return names;
    }
};

TEST_P(LeftBehindPass, EveryFileLeftIsNamed) {
    writeFile(dir_ / "plain.dat", "a line\nanother\r\n");
    std::ostringstream clean;
    ASSERT_TRUE(passFiles(CipherDirection::encrypt, 2, files("new.dat"), clean));
    const std::string newContent = readFile(dir_ / "new.dat");
    fs::remove(dir_ / "new.dat");
    writeFile(dir_ / "out.dat", "old content");

    std::ostringstream err;
    bool passed = true;
    std::string temporary;
    std::string backup;
    {
        const left_behind::System system(GetParam());
        passed = passFiles(CipherDirection::encrypt, 2, files("out.dat"), err);
        temporary = system.temporary();
        backup = system.backup();
    }
    EXPECT_FALSE(passed);
    // As the message quotes it (appended, not added to a literal, which
    // GCC 12 takes for an overlapping copy).
    std::string out(1, '\'');
    out.append((dir_ / "out.dat").string()).append(1, '\'');
    const std::string reason = sys::errorText(left_behind::kFailure);
    std::set<std::string> names = {"plain.dat"};
    switch (GetParam().left) {
    case Left::temporary:
        EXPECT_EQ(err.str(), "tessolin: cannot write " + out + ": " + reason +
                                 "\ntessolin: cannot remove '" + temporary + "': " + reason + "\n");
        EXPECT_EQ(readFile(dir_ / "out.dat"), "old content");
        EXPECT_EQ(readFile(pathOf(temporary)), newContent);
        names.insert({"out.dat", pathOf(temporary).filename().string()});
        break;
    case Left::oldAfterSuccess:
    case Left::oldBesideUnlastingName: {
        // The output is new, and said so where its name may not last.
        const bool lasting = GetParam().left == Left::oldAfterSuccess;
        const std::string inPlace = reason + "; the new content is in place\n";
        EXPECT_EQ(err.str(),
                  (lasting ? "" : "tessolin: cannot finish writing " + out + ": " + inPlace) +
                      "tessolin: the old content of " + out + " is left in '" + backup +
                      "': " + inPlace);
        EXPECT_EQ(readFile(dir_ / "out.dat"), newContent);
        EXPECT_EQ(readFile(pathOf(backup)), "old content");
        names.insert({"out.dat", pathOf(backup).filename().string()});
        break;
    }
    case Left::oldAfterFailure:
        EXPECT_EQ(err.str(), "tessolin: cannot write " + out + ": " + reason +
                                 "; the new content is in '" + temporary + "'\ntessolin: the old " +
                                 "content of " + out + " is left in '" + backup + "': " + reason +
                                 "\n");
        EXPECT_EQ(readFile(pathOf(temporary)), newContent);
        EXPECT_EQ(readFile(pathOf(backup)), "old content");
        names.insert({pathOf(temporary).filename().string(), pathOf(backup).filename().string()});
        break;
    }
    EXPECT_EQ(namesIn(dir_), names);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeftBehindPass, ::testing::ValuesIn(left_behind::kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessolin

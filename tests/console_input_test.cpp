// Completion of typed file names, in a folder made for each test.
#include "console_input.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessolin {
namespace {

// One row of the table at the end: what is typed, and what completion should make of it.
struct CompletionCase {
    const char* name;
    std::string typed;
    // Only the part to add after the typed text: "dat" and "a folder/" make "data folder/".
    std::string insert;
    // Bare names without their folder, compared in order; empty in the rows where something is
    // inserted or nothing matches.
    std::vector<std::string> candidates;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompletionCase.
void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class CompletionTest : public test_support::TempFolderTest,
                       public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, CompletesFromTheFolderNamed) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "data folder" / "inner");
    // The two plain names share "plain", so "p" grows by "lain" and then stops at a choice; "dat"
    // fits the folder alone.
    for (const char* file : {"data folder/a long name.dat", "data folder/plain1.dat",
                             "data folder/plain2.dat", "data folder/.hidden", "weapon.pdt"}) {
        test_support::writeFile(dir_ / file, "x");
    }
    // A leading slash stands for the test's folder, whose path the table cannot know.
    const CompletionCase& c = GetParam();
    // Relative names are looked up from the current folder, as typed.
    const std::string typed = c.typed.starts_with("/") ? dir_.string() + c.typed : c.typed;
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked.
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    const NameCompletion completion = completeFileName(typed);
    fs::current_path(previous);
    EXPECT_EQ(completion.insert, c.insert);
    EXPECT_EQ(completion.candidates, c.candidates);
}

// The names become part of the test names, so each must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Names, CompletionTest,
    ::testing::Values(
        CompletionCase{"FolderGetsASlash", "dat", "a folder/", {}},
        CompletionCase{"NameWithSpaces", "data folder/a", " long name.dat", {}},
        CompletionCase{"CommonPartOfTwo", "data folder/p", "lain", {}},
        CompletionCase{"TwoToChooseFrom", "data folder/plain", "", {"plain1.dat", "plain2.dat"}},
        CompletionCase{"EverythingInAFolder",
                       "data folder/",
                       "",
                       {"a long name.dat", "inner/", "plain1.dat", "plain2.dat"}},
        CompletionCase{"HiddenOnlyWhenAsked", "data folder/.h", "idden", {}},
        CompletionCase{"AlreadyWhole", "weapon.pdt", "", {}},
        CompletionCase{"NothingMatches", "zzz", "", {}},
        CompletionCase{"MissingFolder", "no such/x", "", {}},
        CompletionCase{"FullPath", "/data folder/in", "ner/", {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessolin

#include "record_coder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    ::testing::Values(
        LineEndCase{"Empty", "", {}},
        LineEndCase{"NoTerminator", "ab", {"ab"}},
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
    [](const auto& info) { return std::string(info.param.name); });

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

class CodeFilesTest : public test_support::TempFolderTest {
protected:
    std::vector<std::string> code(const CoderProfile& profile) {
        std::vector<std::string> texts;
        codeFiles(profile, [&](std::string_view text) { texts.emplace_back(text); }, dir_);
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
            const std::string text = std::string(static_cast<std::size_t>(i * 20 + line), 'a' + i % 26);
            source += text + "\r\n";
            expectedRecords[i] += record(text, kQuendricProfile.recordWidth);
            ++lines;
        }
        writeFile(dir_ / sourceFileName(i), source);
    }
    // Names that are not in the set are never read.
    writeFile(dir_ / "platoon23.oob", "x\r\n");
    writeFile(dir_ / "platoon1.oob", "x\r\n");
    writeFile(dir_ / "weapon.pdt", "x\r\n");

    const std::vector<std::string> texts = code(kQuendricProfile);
    ASSERT_EQ(texts.size(), lines + 1);
    for (std::size_t i = 0; i < lines; ++i) {
        EXPECT_EQ(texts[i], "Code Lines :  " + std::to_string(i + 1));
    }
    EXPECT_EQ(texts.back(), "  " + std::to_string(lines) + " lines coded for Quendric");
    for (int i = 0; i < kFileSetSize; ++i) {
        EXPECT_EQ(readFile(dir_ / recordFileName(i)), expectedRecords[i]) << recordFileName(i);
    }
    EXPECT_FALSE(fs::exists(dir_ / "platoon23.obx"));
    EXPECT_FALSE(fs::exists(dir_ / "platoon1.obx"));
    EXPECT_EQ(listing().size(), 2u * kFileSetSize + 3);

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
    EXPECT_EQ(texts.back(),
              "  2 lines coded for Quendric; could not read platoon01.oob; "
              "could not write platoon02.obx");
    EXPECT_EQ(readFile(dir_ / "platoon00.obx"), record("one", 380));
    EXPECT_EQ(readFile(dir_ / "platoon01.obx"), "old records");
    EXPECT_TRUE(fs::is_directory(dir_ / "platoon02.obx"));
    EXPECT_EQ(readFile(dir_ / "weapon.pdx"), record("w", 380));
    EXPECT_EQ(listing(), (std::vector<std::string>{"Weapon.pdt", "platoon00.obx",
                                                   "platoon00.oob", "platoon01.obx",
                                                   "platoon01.oob", "platoon02.obx",
                                                   "platoon02.oob", "weapon.pdx"}));
}

}  // namespace
}  // namespace marrowby

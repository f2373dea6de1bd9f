#include "cipher_pass.h"
#include "line_cipher.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace tessolin {
namespace {

// Runs a pass from memory to memory with buffers of `bufferSize` bytes.
struct MemoryPass {
    std::string output;
    StreamResult result;
};

MemoryPass runPass(CipherDirection direction, std::int32_t game, const std::string& input,
                   std::size_t bufferSize) {
    MemoryPass pass;
    pass.result = cipherStream(
        direction, game, test_support::memoryReader(input),
        [&](std::string_view bytes) {
            pass.output.append(bytes);
            return 0;
        },
        bufferSize);
    return pass;
}

struct LineCase {
    const char* name;
    std::string input;
    std::string output;  // with game 0, which shifts nothing
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineHandlingTest : public ::testing::TestWithParam<LineCase> {};

// Every buffer size, so that the buffer edges fall everywhere in a line.
TEST_P(LineHandlingTest, SameLinesWhateverTheBufferSize) {
    const LineCase& c = GetParam();
    for (std::size_t bufferSize = 1; bufferSize <= c.input.size() + 2; ++bufferSize) {
        const MemoryPass pass = runPass(CipherDirection::encrypt, 0, c.input, bufferSize);
        ASSERT_TRUE(pass.result.ok());
        EXPECT_EQ(pass.output, c.output) << "buffer size " << bufferSize;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineHandlingTest,
    ::testing::Values(LineCase{"Empty", "", ""}, LineCase{"OneEmptyLine", "\n", "\r\n"},
                      LineCase{"OneEmptyCrLfLine", "\r\n", "\r\n"},
                      LineCase{"LastLineWithoutLineFeed", "ab\ncd", "ab\r\ncd\r\n"},
                      LineCase{"CrLfLines", "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
                      LineCase{"CarriageReturnsDroppedAnywhere", "a\rb\r\r\n\rc\r", "ab\r\nc\r\n"},
                      LineCase{"OnlyCarriageReturns", "\r\r", ""},
                      LineCase{"FinalCtrlZIsNoText", "ab\n\x1a", "ab\r\n"},
                      LineCase{"FinalCtrlZEndsLastLine", "ab\x1a", "ab\r\n"},
                      LineCase{"InnerCtrlZIsACharacter", "a\x1a\x62\n\x1a\x1a",
                               "a\x1a\x62\r\n\x1a\r\n"},
                      LineCase{"ControlBytesPass", std::string("\t\0\x7f\xff\n", 5),
                               std::string("\t\0\x7f\xff\r\n", 6)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CipherStream, EnciphersEachLineByItsOwnLength) {
    // Game 1: "abc" has key 3, a line of 96 has key 1, a line of 95 key 95.
    const std::string input =
        "abc\r\n" + std::string(96, '~') + "\n" + std::string(95, 'x') + "\n\n";
    const std::string expected =
        "def\r\n" + std::string(96, ' ') + "\r\n" + std::string(95, 'x') + "\r\n\r\n";
    EXPECT_EQ(runPass(CipherDirection::encrypt, kQuendric, input, 7).output, expected);
    EXPECT_EQ(runPass(CipherDirection::decrypt, kQuendric, "def\r\n", 7).output, "abc\r\n");
}

TEST(CipherStream, RoundTripRestoresEveryByteForEveryGame) {
    std::mt19937 random(2026);
    std::string input;
    std::string expected;
    for (int line = 0; line < 400; ++line) {
        // Mostly short lines, some far longer than the buffer used below.
        const std::size_t length = line % 37 == 0 ? random() % 5000 : random() % 600;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(random() % 256);
            if (c == '\n' || c == '\r') c = 'n';
            text.push_back(c);
        }
        input += text + (line % 3 == 0 ? "\r\n" : "\n");
        expected += text + "\r\n";
    }
    for (std::int32_t game : {kQuendric, kMorvaleII, kJessamar}) {
        const MemoryPass encrypted = runPass(CipherDirection::encrypt, game, input, 1000);
        ASSERT_TRUE(encrypted.result.ok());
        ASSERT_EQ(encrypted.output.size(), expected.size());
        EXPECT_NE(encrypted.output, expected);
        const MemoryPass decrypted =
            runPass(CipherDirection::decrypt, game, encrypted.output, 4096);
        EXPECT_EQ(decrypted.output, expected) << "game " << game;
    }
}

TEST(CipherStream, ReportsReadAndWriteFailures) {
    const auto failingReader = [](std::span<char>) -> std::ptrdiff_t { return -EIO; };
    const auto acceptingWriter = [](std::string_view) { return 0; };
    StreamResult result = cipherStream(CipherDirection::encrypt, 1, failingReader, acceptingWriter);
    EXPECT_EQ(result.failure, StreamResult::Failure::read);
    EXPECT_EQ(result.error, EIO);

    bool given = false;
    const auto oneChunk = [&](std::span<char> buffer) -> std::ptrdiff_t {
        if (given) return 0;
        given = true;
        buffer[0] = 'a';
        return 1;
    };
    const auto fullDisk = [](std::string_view) { return ENOSPC; };
    result = cipherStream(CipherDirection::encrypt, 1, oneChunk, fullDisk);
    EXPECT_EQ(result.failure, StreamResult::Failure::write);
    EXPECT_EQ(result.error, ENOSPC);
}

// The output goes out in whole buffers, whatever the lines, and only the
// last write is shorter; a failed write is the last one tried.
TEST(CipherStream, WritesWholeBuffersButTheLast) {
    std::mt19937 random(128);
    std::string input;
    for (int line = 0; line < 400; ++line) {
        const std::size_t length = line % 97 == 0 ? 700 : random() % 90;
        input +=
            std::string(length, static_cast<char>('a' + line % 26)) + (line % 2 ? "\r\n" : "\n");
    }
    for (const std::size_t bufferSize : {std::size_t{64}, std::size_t{100}, std::size_t{4096}}) {
        std::vector<std::size_t> sizes;
        std::string output;
        const StreamResult result = cipherStream(
            CipherDirection::encrypt, 2, test_support::memoryReader(input),
            [&](std::string_view bytes) {
                sizes.push_back(bytes.size());
                output.append(bytes);
                return 0;
            },
            bufferSize);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(output, runPass(CipherDirection::encrypt, 2, input, 1 << 20).output);
        ASSERT_FALSE(sizes.empty());
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            ASSERT_EQ(sizes[i], bufferSize) << "write " << i << " of " << sizes.size();
        }
        EXPECT_LE(sizes.back(), bufferSize);
        EXPECT_GT(sizes.back(), 0u);
    }

    int writes = 0;
    const StreamResult failed = cipherStream(
        CipherDirection::encrypt, 2, test_support::memoryReader(input),
        [&](std::string_view) {
            ++writes;
            return ENOSPC;
        },
        64);
    EXPECT_EQ(failed.failure, StreamResult::Failure::write);
    EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace tessolin

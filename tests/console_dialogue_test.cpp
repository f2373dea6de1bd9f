/*
 * Checks how readNumber and readAnswerLine take their input from a stream: what they return, and
 * for numbers also what they leave unread for the next read.
 */
#include "console_dialogue.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tessolin {
namespace {

struct NumberCase {
    std::string input;
    bool read;
    std::int32_t value;
    std::string unread;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, FollowsTheDialogueRule) {
    const NumberCase& c = GetParam();
    std::istringstream in(c.input);
    std::int32_t number = 0;
    EXPECT_EQ(readNumber(in, number), c.read);
    EXPECT_EQ(number, c.value);
    // Reads the buffer directly, so it keeps whitespace and works even after readNumber has put
    // the stream in a failed state.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.unread);
}

// One sign is consumed before the digits, so "--1" fails and leaves "-1". A number out of range is
// still read to its last digit: "2147483648" is gone and only the newline stays.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadNumberTest,
    ::testing::Values(NumberCase{"1\n", true, 1, "\n"}, NumberCase{" \t\r\n\v\f 2x", true, 2, "x"},
                      NumberCase{"-7 ", true, -7, " "}, NumberCase{"+ \n 3", true, 3, ""},
                      NumberCase{"- 12\n", true, -12, "\n"}, NumberCase{"007", true, 7, ""},
                      NumberCase{"2147483647", true, 2147483647, ""},
                      NumberCase{"-2147483648", true, INT32_MIN, ""},
                      NumberCase{"2147483648\n", false, 0, "\n"},
                      NumberCase{"-99999999999999999999x", false, 0, "x"},
                      NumberCase{"abc", false, 0, "abc"}, NumberCase{"--1", false, 0, "-1"},
                      NumberCase{"", false, 0, ""}, NumberCase{"   ", false, 0, ""},
                      NumberCase{"-", false, 0, ""}, NumberCase{"1.5", true, 1, ".5"}));

// The carriage return goes even from the middle of a line, and a read at the end of input gives an
// empty string.
TEST(ReadAnswerLine, DropsCarriageReturnsAndKeepsSpaces) {
    std::istringstream in(" a\rb.txt \r\nnext\n");
    EXPECT_EQ(readAnswerLine(in), " ab.txt ");
    EXPECT_EQ(readAnswerLine(in), "next");
    EXPECT_EQ(readAnswerLine(in), "");
}

}  // namespace
}  // namespace tessolin

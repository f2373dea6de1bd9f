// Identification over bytes: which reading wins, what it needs to win, and
// how its verdict reads.
#include "identify.h"

#include "cipher_pass.h"
#include "generated_tables.h"
#include "line_cipher.h"
#include "pass_in_memory.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace tessolin {
namespace {

using test_support::kNotes;

using test_support::enciphered;

std::string withoutCarriageReturns(std::string bytes) {
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

std::string readingOf(Reading reading, const std::string& plain) {
    return reading == Reading::plain ? plain : enciphered(plain, gameOf(reading));
}

class EveryReading : public ::testing::TestWithParam<Reading> {};

// The pass's output (CR LF lines) and the same lines with LF alone read
// alike: carriage returns are not part of a line's length.
TEST_P(EveryReading, IsRecognisedAsWhatItIs) {
    const Reading truth = GetParam();
    const std::string sample = readingOf(truth, kNotes);
    for (const std::string& bytes : {sample, withoutCarriageReturns(sample)}) {
        const Identification found = identify(bytes, true);
        ASSERT_TRUE(found.recognised()) << verdictText(found);
        EXPECT_EQ(found.best, truth) << verdictText(found);
        EXPECT_NE(found.next, truth);
        EXPECT_GT(found.margin, 1.5);
        EXPECT_GT(found.evidence, 400U);
    }
}

// The sample a file layer reads stops anywhere: the unfinished line after
// the last line feed is left out, unless the sample is the whole input.
TEST_P(EveryReading, TheUnfinishedLastLineIsLeftOut) {
    const Reading truth = GetParam();
    const std::string whole = readingOf(truth, kNotes);
    // A line break moved: the last line's length, and so its shift, differs.
    std::string cut = whole.substr(0, whole.size() - 30);
    const Identification partial = identify(cut, false);
    EXPECT_EQ(partial.best, truth) << verdictText(partial);
    // Only the whole lines are read: the same as without the cut line.
    const Identification before = identify(cut.substr(0, cut.rfind('\n') + 1), false);
    EXPECT_EQ(partial.margin, before.margin);
    EXPECT_EQ(partial.evidence, before.evidence);
}

std::string testName(Reading reading) {
    switch (reading) {
    case Reading::plain:
        return "Plain";
    case Reading::quendric:
        return "Quendric";
    case Reading::morvaleII:
        return "MorvaleII";
    case Reading::jessamar:
        return "Jessamar";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Readings, EveryReading, ::testing::ValuesIn(kReadings),
                         [](const auto& test) { return testName(test.param); });

// Lines of one length whose shift is the same for two readings: those two
// are the same text, and nothing tells them apart.
struct SameShiftCase {
    const char* name;
    std::size_t length;
    Reading truth;
    std::string verdict;
};

void PrintTo(const SameShiftCase& c, std::ostream* os) { *os << c.name; }

class SameShift : public ::testing::TestWithParam<SameShiftCase> {};

TEST_P(SameShift, IsNotRecognisedBetweenTheTwo) {
    const SameShiftCase& c = GetParam();
    // The notes cut into lines of c.length characters.
    std::string flat = kNotes;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::string plain;
    for (std::size_t at = 0; at + c.length <= flat.size(); at += c.length) {
        plain += flat.substr(at, c.length) + "\n";
    }
    const Identification found = identify(readingOf(c.truth, plain), true);
    EXPECT_FALSE(found.recognised());
    EXPECT_EQ(verdictText(found), c.verdict);
    EXPECT_EQ(found.evidence, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SameShift,
    ::testing::Values(SameShiftCase{"QuendricLines95", 95, Reading::quendric,
                                    "not recognised (plain text or enciphered for Quendric)"},
                      SameShiftCase{"PlainLines95", 95, Reading::plain,
                                    "not recognised (plain text or enciphered for Quendric)"},
                      SameShiftCase{"MorvaleIILines38", 38, Reading::morvaleII,
                                    "not recognised (plain text or enciphered for Morvale II)"},
                      SameShiftCase{"JessamarLines71", 71, Reading::jessamar,
                                    "not recognised (plain text or enciphered for Jessamar)"},
                      // Each multiple of 95 has the line key 95: 380 is
                      // Quendric's record width.
                      SameShiftCase{"QuendricLines190", 190, Reading::quendric,
                                    "not recognised (plain text or enciphered for Quendric)"},
                      SameShiftCase{"PlainLines285", 285, Reading::plain,
                                    "not recognised (plain text or enciphered for Quendric)"},
                      SameShiftCase{"QuendricLines380", 380, Reading::quendric,
                                    "not recognised (plain text or enciphered for Quendric)"},
                      SameShiftCase{"MorvaleIILines133", 133, Reading::morvaleII,
                                    "not recognised (plain text or enciphered for Morvale II)"},
                      SameShiftCase{"JessamarLines166", 166, Reading::jessamar,
                                    "not recognised (plain text or enciphered for Jessamar)"}),
    [](const auto& test) { return std::string(test.param.name); });

struct DoubtCase {
    const char* name;
    std::string sample;
    bool wholeInput;
    std::string verdict;
};

void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.name; }

class Doubts : public ::testing::TestWithParam<DoubtCase> {};

TEST_P(Doubts, AreNotRecognisedWithTheReason) {
    const DoubtCase& c = GetParam();
    const Identification found = identify(c.sample, c.wholeInput);
    EXPECT_FALSE(found.recognised());
    EXPECT_EQ(verdictText(found), c.verdict);
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Lines of two characters only: the few pairs they make are all there is.
std::string twoCharacterLines() {
    std::mt19937 random(3);
    std::string lines;
    for (int row = 0; row < 40; ++row) {
        for (int i = 0; i < 30; ++i) lines += static_cast<char>('0' + random() % 2);
        lines += "\n";
    }
    return lines;
}

// A whole sample that is the start of one line: its length, and so its
// shift, is past the sample's end.
std::string startOfALongLine() {
    std::string line;
    while (line.size() < kIdentifySampleSize) line += "Harlow 120 85, Brenn 96 70; ";
    return line.substr(0, kIdentifySampleSize);
}

// Lines of one character again and again: the same runs in every reading.
std::string ruledLines() {
    std::string lines;
    for (const char c : std::string("#=-*~+")) lines += std::string(70, c) + "\n\n";
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Doubts,
    ::testing::Values(
        DoubtCase{"Empty", "", true, "not recognised (too short)"},
        DoubtCase{"OneShortLine", "Harlow 120 85\n", true, "not recognised (too short)"},
        DoubtCase{"EmptyLines", "\n\r\n\n\n", true, "not recognised (too short)"},
        // A sample that ends inside its first line has no line.
        DoubtCase{"NoWholeLine", kNotes.substr(0, 60), false, "not recognised (too short)"},
        DoubtCase{"RuledLines", ruledLines(), true, "not recognised (too short)"},
        DoubtCase{"RandomBytes", randomBytes(4096, 1), true, "not recognised (not text)"},
        DoubtCase{"ShortRandomBytes", randomBytes(20, 2), true, "not recognised (not text)"},
        DoubtCase{"TwoCharacters", twoCharacterLines(), true,
                  "not recognised (too few distinct characters)"},
        DoubtCase{"TwoCharactersEnciphered", enciphered(twoCharacterLines(), kJessamar), true,
                  "not recognised (too few distinct characters)"},
        DoubtCase{"OnlyTheStartOfALine", startOfALongLine(), false,
                  "not recognised (a line longer than the 64 KiB sample)"},
        // The lines' shifts for Quendric twice add up to one no game gives.
        DoubtCase{"EncipheredTwice",
                  enciphered(enciphered(generated_tables::kSemicolonDigits, kQuendric), kQuendric),
                  true, "not recognised (rotated as no game rotates it)"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Identify, AWholeInputsLastLineWithoutALineFeedCounts) {
    std::string sample = kNotes.substr(0, kNotes.size() - 1) + "\x1a";
    const Identification whole = identify(sample, true);
    const Identification cut = identify(sample, false);
    EXPECT_TRUE(whole.recognised());
    // Nine lines instead of ten.
    EXPECT_GT(whole.evidence, cut.evidence);
    // The final Ctrl-Z is no character of the line.
    EXPECT_EQ(whole.evidence, identify(kNotes, true).evidence);
}

TEST(Identify, VerdictNamesTheNextBest) {
    const Identification found = identify(readingOf(Reading::jessamar, kNotes), true);
    ASSERT_TRUE(found.recognised());
    EXPECT_EQ(verdictText(found),
              "enciphered for Jessamar (next best: " + std::string(readingName(found.next)) + ")");
}

TEST(Identify, ReadingsAndGamesByName) {
    EXPECT_EQ(readingName(Reading::plain), "plain text");
    EXPECT_EQ(readingName(Reading::morvaleII), "enciphered for Morvale II");
    EXPECT_EQ(gameName(Reading::quendric), "Quendric");
    EXPECT_EQ(gameName(Reading::jessamar), "Jessamar");
    for (const std::int32_t game : {kQuendric, kMorvaleII, kJessamar}) {
        EXPECT_EQ(gameOf(readingOfGame(game)), game);
    }
}

// Tables of numbers are told as well as text: the grid of digits between
// semicolons that a model of text alone took for Quendric's, and a comma
// table of flags, plain and for each game.
TEST(Identify, TablesOfNumbersAreRecognised) {
    std::mt19937 random(11);
    for (const std::string& table :
         {generated_tables::kSemicolonDigits, generated_tables::commaFlags(random, 30, 12)}) {
        for (const Reading truth : kReadings) {
            const Identification found = identify(readingOf(truth, table), true);
            EXPECT_TRUE(found.recognised()) << verdictText(found);
            EXPECT_EQ(found.best, truth) << verdictText(found);
        }
    }
}

// A table of single digits between tabs in lines of 39 characters: its
// plain reading and its reading for Morvale II differ by one step on every
// line, "0 1 2" against "/ 0 1", and only the digits' spread tells which
// is the table. The model finds the true one the better by about a bit a
// character, less than it asks: that is a guess, not a verdict.
TEST(Identify, ReadingsOneStepApartAreNotToldApart) {
    std::mt19937 random(49);
    std::string table;
    for (int row = 0; row < 150; ++row) {
        for (int column = 0; column < 20; ++column) {
            if (column > 0) table += '\t';
            table += static_cast<char>('0' + random() % 10);
        }
        table += '\n';
    }
    for (const Reading truth : {Reading::plain, Reading::morvaleII}) {
        const Identification found = identify(readingOf(truth, table), true);
        EXPECT_EQ(found.doubt, Identification::Doubt::undecided) << verdictText(found);
        const std::set<Reading> pair = {found.best, found.next};
        EXPECT_EQ(pair, (std::set<Reading>{Reading::plain, Reading::morvaleII}))
            << verdictText(found);
        // Close, but not as close as to need no margin to be refused.
        EXPECT_GT(found.margin, 0.5) << verdictText(found);
    }
}

}  // namespace
}  // namespace tessolin

/*
 * Follows the cipher in the order its values flow: a line's length gives a key, the game turns the
 * key into a shift, and the shift rotates each character of printable ASCII, codes 32 to 126,
 * while other bytes pass unchanged. The character steps are checked by fixed examples and over all
 * 256 bytes, then serve as the reference for the line forms. Keys and shifts run from 0 to 95,
 * both ends included.
 */
#include "line_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolin {
namespace {

struct KeyCase {
    std::size_t length;
    std::int32_t key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << "length " << c.length; }

class LineKeyTest : public ::testing::TestWithParam<KeyCase> {};

// Among these lengths only 0 gives key 0. Length 510 leaves 510 - 5 * 95 = 35, while 190 leaves
// nothing over and gives 95, not 0.
TEST_P(LineKeyTest, BringsLengthIntoRange) {
    EXPECT_EQ(lineKey(GetParam().length), GetParam().key);
}

// Multiples of 95 keep the key 95; longer lines go on with the same rule.
INSTANTIATE_TEST_SUITE_P(Lengths, LineKeyTest,
                         ::testing::Values(KeyCase{0, 0}, KeyCase{1, 1}, KeyCase{94, 94},
                                           KeyCase{95, 95}, KeyCase{96, 1}, KeyCase{190, 95},
                                           KeyCase{191, 1}, KeyCase{285, 95}, KeyCase{380, 95},
                                           KeyCase{475, 95}, KeyCase{476, 1}, KeyCase{510, 35},
                                           KeyCase{570, 95}, KeyCase{571, 1},
                                           KeyCase{95 * 1000003 + 7, 7}));

TEST(GameShift, GameOneUsesTheKeyItself) {
    for (std::int32_t key = 0; key <= 95; ++key) EXPECT_EQ(gameShift(kQuendric, key), key);
}

TEST(GameShift, GamesOutsideTheListGiveNoShift) {
    for (std::int32_t game : {0, 4, -1, 1000, INT32_MIN, INT32_MAX}) {
        for (std::int32_t key = 0; key <= 95; ++key) EXPECT_EQ(gameShift(game, key), 0);
    }
}

TEST(GameShift, OffsetGamesShiftByKeyMinusOffsetModulo95) {
    // These bounds keep offset - 1 a valid key below, and keep an offset from being 0 or 95, where
    // the game would shift by the key itself.
    static_assert(kMorvaleIIOffset >= 1 && kMorvaleIIOffset <= 94);
    static_assert(kJessamarOffset >= 1 && kJessamarOffset <= 94);
    static_assert(kMorvaleIIOffset != kJessamarOffset);
    for (auto [game, offset] :
         {std::pair{kMorvaleII, kMorvaleIIOffset}, std::pair{kJessamar, kJessamarOffset}}) {
        EXPECT_EQ(gameShift(game, offset), 0);
        EXPECT_EQ(gameShift(game, offset - 1), 94);
        for (std::int32_t key = 0; key <= 95; ++key) {
            // C++'s % keeps the sign of the dividend, so 95 is added before the second %: a key
            // one below the offset gives -1, then 94.
            EXPECT_EQ(gameShift(game, key), ((key - offset) % 95 + 95) % 95) << key;
        }
    }
}

TEST(CharCipher, KnownRotations) {
    EXPECT_EQ(encodeChar('a', 3), 'd');
    EXPECT_EQ(encodeChar('~', 1), ' ');
    EXPECT_EQ(decodeChar(' ', 1), '~');
    EXPECT_EQ(decodeChar('d', 3), 'a');
    EXPECT_EQ(encodeChar('"', 95), '"');
}

TEST(CharCipher, RotationIsABijectionUndoneByDecoding) {
    for (std::int32_t shift = 0; shift <= 95; ++shift) {
        bool seen[256] = {};
        for (int code = 0; code < 256; ++code) {
            const char c = static_cast<char>(code);
            const char encoded = encodeChar(c, shift);
            EXPECT_EQ(decodeChar(encoded, shift), c) << code << " shift " << shift;
            EXPECT_EQ(inAlphabet(encoded), inAlphabet(c)) << code << " shift " << shift;
            if (!inAlphabet(c)) {
                EXPECT_EQ(encoded, c);
            }
            // Indexed as unsigned because a plain char may be signed, and bytes from 128 up would
            // then index below the array.
            seen[static_cast<unsigned char>(encoded)] = true;
        }
        // 256 inputs that reach all 256 outputs leave no room for two sharing one.
        for (int code = 0; code < 256; ++code) EXPECT_TRUE(seen[code]);
    }
    for (int code = 32; code <= 126; ++code) {
        EXPECT_EQ(encodeChar(static_cast<char>(code), 95), static_cast<char>(code));
    }
}

// The vectorised line loops must agree with the character steps everywhere.
TEST(LineCipher, LineFormsAgreeWithCharacterSteps) {
    std::string all;
    for (int code = 0; code < 256; ++code) all.push_back(static_cast<char>(code));
    // The line forms get a bare pointer to write through, so both buffers must have the input's
    // length beforehand.
    std::string encoded(all.size(), '\0');
    std::string decoded(all.size(), '\0');
    for (std::int32_t shift = 0; shift <= 95; ++shift) {
        encodeLine(all, encoded.data(), shift);
        decodeLine(all, decoded.data(), shift);
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(encoded[i], encodeChar(all[i], shift)) << i << " shift " << shift;
            ASSERT_EQ(decoded[i], decodeChar(all[i], shift)) << i << " shift " << shift;
        }
    }
}

}  // namespace
}  // namespace tessolin

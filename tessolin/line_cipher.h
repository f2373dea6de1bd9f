// The rotation cipher applied to every line of a Skarnveld data file.
//
// Each line is rotated over the 95 printable ASCII characters (codes 32 to
// 126, in code order) by one shift that follows from the line's length and
// the game. The rotation keeps the length, so the deciphering side derives
// the same shift from the enciphered line. Bytes outside the alphabet pass
// through unchanged in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessolin {

inline constexpr int kAlphabetSize = 95;
inline constexpr unsigned char kFirstCode = 32;  // space
inline constexpr unsigned char kLastCode = 126;  // tilde

// Game numbers as the user answers the game question.
inline constexpr std::int32_t kQuendric = 1;
inline constexpr std::int32_t kMorvaleII = 2;
inline constexpr std::int32_t kJessamar = 3;

// Offsets of games 2 and 3. They are part of the enciphered file format:
// changing one makes every file of that game undecipherable.
inline constexpr std::int32_t kMorvaleIIOffset = 38;
inline constexpr std::int32_t kJessamarOffset = 71;

// The line key of a line of `length` characters: the length brought into
// 0..95 by taking 95 off while it is greater than 95, so a positive multiple
// of 95 gives 95, not 0.
constexpr std::int32_t lineKey(std::size_t length) {
    if (length <= static_cast<std::size_t>(kAlphabetSize)) {
        return static_cast<std::int32_t>(length);
    }
    return static_cast<std::int32_t>((length - 1) % kAlphabetSize + 1);
}

// The line shift (0..95) for game number `game` and line key `key`.
// Game numbers outside the list give shift 0: the line passes unchanged.
constexpr std::int32_t gameShift(std::int32_t game, std::int32_t key) {
    std::int32_t offset = 0;
    switch (game) {
    case kQuendric:
        return key;
    case kMorvaleII:
        offset = kMorvaleIIOffset;
        break;
    case kJessamar:
        offset = kJessamarOffset;
        break;
    default:
        return 0;
    }
    if (key == offset) return 0;
    if (key < offset) return kAlphabetSize - (offset - key);
    return key - offset;
}

constexpr bool inAlphabet(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= kFirstCode && code <= kLastCode;
}

// One character rotated up by `shift` (0..95) within the alphabet.
constexpr char encodeChar(char c, std::int32_t shift) {
    if (!inAlphabet(c)) return c;
    std::int32_t index = static_cast<unsigned char>(c) - kFirstCode + shift;
    if (index > kAlphabetSize - 1) index -= kAlphabetSize;
    return static_cast<char>(kFirstCode + index);
}

// The inverse of encodeChar for the same shift.
constexpr char decodeChar(char c, std::int32_t shift) {
    if (!inAlphabet(c)) return c;
    std::int32_t index = static_cast<unsigned char>(c) - kFirstCode - shift;
    if (index < 0) index += kAlphabetSize;
    return static_cast<char>(kFirstCode + index);
}

// Whole-line forms of encodeChar and decodeChar: `out` receives in.size()
// characters and may be the same memory as `in`. Written so that the
// compiler can vectorise the loop.
void encodeLine(std::span<const char> in, char* out, std::int32_t shift);
void decodeLine(std::span<const char> in, char* out, std::int32_t shift);

}  // namespace tessolin

// Plain reference models of the readers and the cipher, written straight
// from the rules and kept obviously right; the programs' own code is the
// fast one that the fuzz targets hold against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// The lines a data file holds: a final Ctrl-Z is no text, every carriage
// return is dropped, a line feed ends a line, and a last line without one is
// a line when anything is left of it.
inline std::vector<std::string> cipherLines(std::string_view file) {
    if (!file.empty() && file.back() == 26) file.remove_suffix(1);
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (char c : file) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

inline int lineKey(std::size_t length) {
    std::size_t key = length;
    while (key > 95) key -= 95;
    return static_cast<int>(key);
}

inline int gameShift(int game, int key, int offset2, int offset3) {
    if (game == 1) return key;
    if (game != 2 && game != 3) return 0;
    const int offset = game == 2 ? offset2 : offset3;
    return ((key - offset) % 95 + 95) % 95;
}

inline char rotate(char c, int shift) {
    const int code = static_cast<unsigned char>(c);
    if (code < 32 || code > 126) return c;
    return static_cast<char>(32 + (code - 32 + shift) % 95);
}

struct Number {
    bool read = false;
    std::int32_t value = 0;
    std::size_t consumed = 0;  // bytes taken from the input
};

// White space, an optional sign, white space again, then digits up to the
// first non-digit. No value when there is no digit or it needs over 32 bits.
inline Number readNumber(std::string_view in) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < in.size() && space(in[i])) ++i;
    bool negative = false;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
        negative = in[i] == '-';
        ++i;
        while (i < in.size() && space(in[i])) ++i;
    }
    Number number;
    if (i == in.size() || !digit(in[i])) {
        number.consumed = i;
        return number;
    }
    std::string digits;
    while (i < in.size() && digit(in[i])) digits += in[i++];
    number.consumed = i;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 10) return number;
    const long long magnitude = std::stoll(digits);
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return number;
    number.read = true;
    number.value = static_cast<std::int32_t>(value);
    return number;
}

// The records of a source: a CR, or a CR and LF, ends a line; a lone LF is
// a character; a last line without a terminator is a line when not empty.
inline std::string records(std::string_view source, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r') {
            lines.push_back(line);
            line.clear();
            if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
        } else {
            line += source[i];
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::string out;
    for (std::string& text : lines) {
        text.resize(width, ' ');
        out += text + "\r\n";
    }
    return out;
}

}  // namespace reference

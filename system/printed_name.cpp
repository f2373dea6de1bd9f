// See printed_name.h.
#include "printed_name.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

namespace {

// The length of the UTF-8 character at `at`, or 0 where the bytes there
// are none (a stray continuation, a cut or overlong sequence, a surrogate,
// past U+10FFFF).
std::size_t characterAt(std::string_view text, std::size_t at) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range tests below,
    // so each is read as unsigned.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    char32_t code = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms, so a two-byte code
    // needs no check further down.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop reads ahead, so a sequence cut off by the end of the text is refused,
    // not read past.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Whether the character of `length` bytes at `at` is printed as it is:
// not a C0 control, DEL or a C1 control (U+0080 to U+009F).
bool printable(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead >= 0x20 && lead != 0x7F;
    // After the lead 0xC2 the second byte equals the code point, so C2 9B is U+009B, a control,
    // and C2 A0 is the first one printed.
    if (length == 2 && lead == 0xC2) return static_cast<unsigned char>(text[at + 1]) >= 0xA0;
    return true;
}

// A byte as the shell's $'...' writes it.
void escape(unsigned char byte, std::string& out) {
    switch (byte) {
    case '\a':
        out += "\\a";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\v':
        out += "\\v";
        return;
    default:
        out += '\\';
        // Three octal digits are written even for small values, so a digit that follows in the
        // name is not read as part of the escape: 0x1B gives \033.
        out += static_cast<char>('0' + ((byte >> 6) & 7));
        out += static_cast<char>('0' + ((byte >> 3) & 7));
        out += static_cast<char>('0' + (byte & 7));
    }
}

std::string shellQuoted(std::string_view name) {
    std::string out;
    enum class In { nothing, quotes, escapes } in = In::nothing;
    // Switches the kind of quoting, closing the open part first; a, newline, b becomes
    // 'a'$'\n''b'.
    const auto enter = [&](In next) {
        if (in == next) return;
        if (in != In::nothing) out += '\'';
        out += next == In::quotes ? "'" : "$'";
        in = next;
    };
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = characterAt(name, at);
        if (length == 0 || !printable(name, at, length)) {
            enter(In::escapes);
            // A bad byte is escaped alone and decoding resumes at the next one, so a valid
            // character after it is kept whole.
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < bytes; ++i)
                escape(static_cast<unsigned char>(name[at + i]), out);
            at += bytes;
            continue;
        }
        if (name[at] == '\'') {
            // Closed, and given as \' between the quoted parts.
            if (in != In::nothing) out += '\'';
            // Nothing can be escaped inside plain single quotes, so the quote stands outside them,
            // and the next character opens a new part.
            out += "\\'";
            in = In::nothing;
            ++at;
            continue;
        }
        enter(In::quotes);
        out.append(name.substr(at, length));
        at += length;
    }
    if (in != In::nothing) out += '\'';
    return out;
}

}  // namespace

// Makes the same test as shellQuoted(), so a name is quoted there exactly when it has something to
// escape.
bool needsEscapes(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = characterAt(name, at);
        if (length == 0 || !printable(name, at, length)) return true;
        at += length;
    }
    return false;
}

std::string printedName(std::string_view name) {
    return needsEscapes(name) ? shellQuoted(name) : std::string(name);
}

std::string quotedName(std::string_view name) {
    if (needsEscapes(name)) return shellQuoted(name);
    std::string quoted;
    // Room for the name and its two quotes: 9 bytes for out.dat.
    quoted.reserve(name.size() + 2);
    quoted += '\'';
    quoted += name;
    quoted += '\'';
    return quoted;
}

}  // namespace sys

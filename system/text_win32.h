// The file layer's text on Windows, between the programs' UTF-8 and what
// the system wants: UTF-16 for names and consoles, and the ANSI code page
// for bytes that are not UTF-8. Internal to the layer (and its tests).
#pragma once

#include "file_io.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <windows.h>

namespace sys::text {

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// Whether the bytes are valid UTF-8 (plain ASCII always is).
bool isUtf8(std::string_view bytes);

// Bytes as characters: UTF-8 when they are valid UTF-8, otherwise text in
// the system's ANSI code page (never the console's: piped and typed bytes
// come from files and programs, which write the ANSI code page).
std::wstring wideFromUtf8OrAnsi(std::string_view bytes);
std::string utf8FromUtf8OrAnsi(std::string_view bytes);

// One read of a console's characters into the span: how many UTF-16 units,
// 0 at the end of the input, or minus an error code. ReadConsoleW, or a
// test's stand-in.
using ConsoleRead = std::function<std::ptrdiff_t(std::span<wchar_t>)>;

// What a console's user types, as UTF-8 bytes. Read as characters because
// the console's byte read has no room for them in some code pages (UTF-8
// among them, where it gives NUL bytes for every character outside ASCII).
// A read that starts with Ctrl-Z ends the input, as it does for the byte
// read; a surrogate pair split between two reads is joined.
class ConsoleText {
public:
    explicit ConsoleText(ConsoleRead read) : read_(std::move(read)) {}
    // As InputFile::read.
    std::ptrdiff_t read(std::span<char> buffer);

private:
    ConsoleRead read_;
    std::string pending_;  // converted, not yet handed out
    std::size_t handedOut_ = 0;
    wchar_t highSurrogate_ = 0;  // the first half of a pair, waiting for its second
};

// One read of bytes, as InputFile::read.
using ByteRead = std::function<std::ptrdiff_t(std::span<char>)>;

// Typed answers from a pipe or a file, as UTF-8: each line (up to and with
// its line feed) as it is when it is UTF-8, else taken in the ANSI code
// page. A line longer than kLongestLine is decided on in pieces of that
// size, so that memory stays flat.
class LineText {
public:
    static constexpr std::size_t kLongestLine = std::size_t{1} << 16;
    explicit LineText(ByteRead read) : read_(std::move(read)) {}
    std::ptrdiff_t read(std::span<char> buffer);

private:
    ByteRead read_;
    std::string raw_;      // read, not yet converted: no line feed in it
    std::string pending_;  // converted, not yet handed out
    std::size_t handedOut_ = 0;
    bool ended_ = false;
};

// Writes UTF-8 text to a console as its characters, whatever the console's
// code page. A character cut at the end of `bytes` waits in `carry` for
// the rest, which the next call brings. 0 or the error.
ErrorCode writeConsole(HANDLE console, std::string_view bytes, std::string& carry);

}  // namespace sys::text

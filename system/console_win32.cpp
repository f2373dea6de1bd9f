// Text in and out on Windows: names and consoles in UTF-16, piped answers
// in UTF-8 or the ANSI code page, all of it UTF-8 inside the programs.
#include "text_win32.h"

#include <algorithm>

namespace sys::text {

namespace {

std::wstring wideFrom(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return wide;
}

bool isHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// How many bytes at the end of `bytes` start a UTF-8 sequence that is not
// complete yet (0 when the last character is whole or not UTF-8 at all).
std::size_t cutCharacter(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const unsigned char byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Hands out what was converted and not yet taken; how many bytes.
std::ptrdiff_t handOut(std::string& pending, std::size_t& handedOut, std::span<char> buffer) {
    const std::size_t count = std::min(buffer.size(), pending.size() - handedOut);
    std::copy_n(pending.data() + handedOut, count, buffer.data());
    handedOut += count;
    if (handedOut == pending.size()) {
        pending.clear();
        handedOut = 0;
    }
    return static_cast<std::ptrdiff_t>(count);
}

}  // namespace

std::string utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

bool isUtf8(std::string_view bytes) {
    return bytes.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                  static_cast<int>(bytes.size()), nullptr, 0) != 0;
}

std::wstring wideFromUtf8OrAnsi(std::string_view bytes) {
    return wideFrom(isUtf8(bytes) ? CP_UTF8 : CP_ACP, bytes);
}

std::string utf8FromUtf8OrAnsi(std::string_view bytes) {
    if (isUtf8(bytes)) return std::string(bytes);
    return utf8FromWide(wideFrom(CP_ACP, bytes));
}

std::ptrdiff_t ConsoleText::read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    while (pending_.empty()) {
        wchar_t units[1024];
        std::size_t start = 0;
        if (highSurrogate_ != 0) units[start++] = highSurrogate_;
        const std::ptrdiff_t got =
            read_(std::span<wchar_t>(units + start, std::size(units) - start));
        if (got < 0) return got;
        if (got == 0) {
            highSurrogate_ = 0;
            return 0;
        }
        if (start == 0 && units[0] == 0x1A) return 0;  // Ctrl-Z: the end of the input
        std::size_t count = start + static_cast<std::size_t>(got);
        highSurrogate_ = 0;
        if (isHighSurrogate(units[count - 1])) highSurrogate_ = units[--count];
        pending_ = utf8FromWide({units, count});
    }
    return handOut(pending_, handedOut_, buffer);
}

std::ptrdiff_t LineText::read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    while (pending_.empty()) {
        if (ended_) return 0;
        char bytes[4096];
        const std::ptrdiff_t got = read_(bytes);
        if (got < 0) return got;
        if (got == 0) {
            ended_ = true;
            pending_ = utf8FromUtf8OrAnsi(raw_);
            raw_.clear();
            continue;
        }
        // Each whole line is decided on by itself: a file of names in the
        // ANSI code page may well have an ASCII line that is UTF-8 too.
        std::string_view rest(bytes, static_cast<std::size_t>(got));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
            raw_.append(rest.substr(0, end + 1));
            rest.remove_prefix(end + 1);
            pending_ += utf8FromUtf8OrAnsi(raw_);
            raw_.clear();
        }
        raw_.append(rest);
        if (raw_.size() >= kLongestLine) {
            const std::size_t keep = isUtf8(raw_) ? 0 : cutCharacter(raw_);
            pending_ += utf8FromUtf8OrAnsi(std::string_view(raw_).substr(0, raw_.size() - keep));
            raw_.erase(0, raw_.size() - keep);
        }
    }
    return handOut(pending_, handedOut_, buffer);
}

ErrorCode writeConsole(HANDLE console, std::string_view bytes, std::string& carry) {
    std::string whole = std::move(carry);
    carry.clear();
    whole.append(bytes);
    const std::size_t cut = cutCharacter(whole);
    carry.assign(whole, whole.size() - cut, cut);
    whole.resize(whole.size() - cut);
    // Bytes that are not UTF-8 (a data file's, say) show as U+FFFD.
    const std::wstring wide = wideFrom(CP_UTF8, whole);
    // Consoles of older systems take no more than some tens of kilobytes a call.
    constexpr std::size_t kChunk = 8192;
    for (std::size_t done = 0; done < wide.size();) {
        const DWORD wanted = static_cast<DWORD>(std::min(kChunk, wide.size() - done));
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + done, wanted, &written, nullptr)) {
            const DWORD error = ::GetLastError();
            return static_cast<ErrorCode>(error != 0 ? error : ERROR_WRITE_FAULT);
        }
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

}  // namespace sys::text

// The file layer on Windows, over the Win32 file API. Files are opened by
// wide-character names and read and written as raw bytes: no text-mode
// translation of CR LF or Ctrl-Z happens anywhere.
#include "file_io.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tessolin::file_io {

namespace {

// The stop request an InterruptWatch noted, as a C signal number, or 0.
// The console runs its control handler on a thread of its own.
std::atomic<int> caughtSignal{0};

// What a read or write cut short by a stop request reports.
constexpr ErrorCode kInterrupted = ERROR_OPERATION_ABORTED;

// The largest count that one ReadFile or WriteFile is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// A typed name as Windows wants it. The answers arrive as bytes: UTF-8 when
// they are valid UTF-8 (plain ASCII always is), otherwise text in the
// console's input code page, or the system's ANSI code page when there is no
// console (input from a pipe or file).
std::wstring widen(const std::string& name) {
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = ::MultiByteToWideChar(codePage, flags, name.data(), size, nullptr, 0);
    if (length == 0) {
        codePage = ::GetConsoleCP();
        if (codePage == 0) codePage = ::GetACP();
        flags = 0;
        length = ::MultiByteToWideChar(codePage, flags, name.data(), size, nullptr, 0);
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, flags, name.data(), size, wide.data(), length);
    return wide;
}

// A system text in the code page that the console shows (UTF-8 when the
// error stream is not a console).
std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    UINT codePage = ::GetConsoleOutputCP();
    if (codePage == 0) codePage = CP_UTF8;
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// A Win32 handle, closed when it goes out of scope; close() reports a
// failure, which a write may only show at closing time.
class Win32Handle {
public:
    Win32Handle() = default;
    explicit Win32Handle(HANDLE handle) : handle_(handle) {}
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    ~Win32Handle() {
        if (isOpen()) ::CloseHandle(handle_);
    }
    void reset(HANDLE handle) {
        if (isOpen()) ::CloseHandle(handle_);
        handle_ = handle;
    }
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    ErrorCode close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) ? 0 : ::GetLastError();
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens whatever `name` leads to (links followed) only to look at it; a
// folder opens too.
HANDLE openToLookAt(const std::wstring& name) {
    return ::CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Volume serial number and file index: the same for every name, hard link
// or symbolic link of one file.
std::optional<FileIdentity> identityOfHandle(HANDLE handle, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
    if (attributes != nullptr) *attributes = information.dwFileAttributes;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) |
                            information.nFileIndexLow};
}

// The full path of an open file, links resolved, in the \\?\ form.
bool finalPathOf(HANDLE handle, std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            path = std::move(buffer);
            return true;
        }
        buffer.resize(length);
    }
}

// The full path `name` stands for, for a file that does not exist yet.
bool fullPathOf(const std::wstring& name, std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring buffer(size, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), size, buffer.data(), nullptr);
    if (length == 0 || length >= size) return false;
    buffer.resize(length);
    path = std::move(buffer);
    return true;
}

ErrorCode writeAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        if (caughtSignal.load() != 0) return kInterrupted;
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace

std::string errorText(ErrorCode code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return "error " + std::to_string(static_cast<unsigned long>(code));
    return narrow(message);
}

std::optional<FileIdentity> identityOf(const std::string& name) {
    const Win32Handle file(openToLookAt(widen(name)));
    if (!file.isOpen()) return std::nullopt;
    return identityOfHandle(file.get());
}

struct InputFile::Handle {
    Win32Handle file;
};

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}
InputFile::~InputFile() = default;

ErrorCode InputFile::open(const std::string& name) {
    // Backup semantics let a folder open, so that it is reported as a file
    // that cannot be read, as on other systems.
    handle_->file.reset(::CreateFileW(widen(name).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr));
    return handle_->file.isOpen() ? 0 : ::GetLastError();
}

ErrorCode InputFile::checkReadable() {
    const HANDLE file = handle_->file.get();
    const DWORD type = ::GetFileType(file);
    regular_ = false;
    if (type != FILE_TYPE_DISK) {
        // A device or pipe has no file index.
        identity_ = {};
        return 0;
    }
    DWORD attributes = 0;
    const std::optional<FileIdentity> identity = identityOfHandle(file, &attributes);
    if (!identity) return ::GetLastError();
    identity_ = *identity;
    // What Windows answers whoever opens a folder as a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
    regular_ = true;
    return 0;
}

std::ptrdiff_t InputFile::read(std::span<char> buffer) {
    if (caughtSignal.load() != 0) return -static_cast<std::ptrdiff_t>(kInterrupted);
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    DWORD got = 0;
    if (!::ReadFile(handle_->file.get(), buffer.data(), wanted, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writing end of a pipe has closed: the end of the input.
        if (error == ERROR_BROKEN_PIPE) return 0;
        return -static_cast<std::ptrdiff_t>(error);
    }
    return static_cast<std::ptrdiff_t>(got);
}

// A regular output gets its new content in a temporary beside it, which
// commit() moves over it: ReplaceFileW for an existing file (which keeps its
// attributes and security), MoveFileExW for a new one. A device or pipe, or
// an existing file in a folder that does not let a new file be made, is
// written directly.
struct OutputFile::Handle {
    Win32Handle file;
    std::wstring target;     // full path of the output, links resolved
    std::wstring temporary;  // empty when writing directly
    bool replacing = false;  // the target exists

    ~Handle() {
        if (!temporary.empty()) {
            file.reset(INVALID_HANDLE_VALUE);
            ::DeleteFileW(temporary.c_str());
        }
    }
};

OutputFile::OutputFile() : handle_(std::make_unique<Handle>()) {}
OutputFile::~OutputFile() = default;

namespace {

// Makes a new file beside `target` with a name of its own: the output's name
// with a leading dot, the process number and ".tmp".
HANDLE createTemporaryBeside(const std::wstring& target, std::wstring& temporary,
                             DWORD& error) {
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    const std::wstring stem = folder + L"." + base + L"." + std::to_wstring(::GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + (attempt == 0 ? L"" : L"-" + std::to_wstring(attempt)) + L".tmp";
        const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    temporary.clear();
    return INVALID_HANDLE_VALUE;
}

}  // namespace

ErrorCode OutputFile::open(const std::string& typedName, OutputOptions) {
    Handle& out = *handle_;
    const std::wstring name = widen(typedName);
    if (name.empty()) return ERROR_PATH_NOT_FOUND;

    const Win32Handle existing(openToLookAt(name));
    out.replacing = existing.isOpen();
    if (out.replacing) {
        DWORD attributes = 0;
        const bool disk = ::GetFileType(existing.get()) == FILE_TYPE_DISK &&
                          identityOfHandle(existing.get(), &attributes).has_value();
        if (disk && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
        if (!disk) {
            // A device (NUL, CON) or a pipe: written directly.
            out.file.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
            return out.file.isOpen() ? 0 : ::GetLastError();
        }
        // A read-only file is refused whoever runs the program, as Windows
        // refuses to open it for writing even to administrators.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ACCESS_DENIED;
        if (!finalPathOf(existing.get(), out.target)) return ::GetLastError();
        // An existing file the user may not write is refused, not replaced.
        const Win32Handle writable(::CreateFileW(out.target.c_str(), GENERIC_WRITE,
                                                     kShareAll, nullptr, OPEN_EXISTING, 0,
                                                     nullptr));
        if (!writable.isOpen()) return ::GetLastError();
    } else {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return error;
        if (!fullPathOf(name, out.target)) return ::GetLastError();
    }

    DWORD error = 0;
    out.file.reset(createTemporaryBeside(out.target, out.temporary, error));
    if (out.file.isOpen()) return 0;
    if (!out.replacing || error != ERROR_ACCESS_DENIED) return error;
    // The folder does not let a file be made, but the file may be written:
    // written in place.
    out.file.reset(::CreateFileW(out.target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                 TRUNCATE_EXISTING, 0, nullptr));
    return out.file.isOpen() ? 0 : ::GetLastError();
}

ErrorCode OutputFile::write(std::string_view bytes) {
    return writeAll(handle_->file.get(), bytes);
}

ErrorCode OutputFile::commit() {
    Handle& out = *handle_;
    if (out.temporary.empty()) return out.file.close();
    // An existing file is only replaced by content that is on the disk, so
    // that a crash leaves the old file or the new one.
    if (out.replacing && !::FlushFileBuffers(out.file.get())) return ::GetLastError();
    if (const ErrorCode error = out.file.close(); error != 0) return error;
    bool moved = false;
    if (out.replacing) {
        moved = ::ReplaceFileW(out.target.c_str(), out.temporary.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    }
    // A new output, or one that ReplaceFileW cannot handle (removed since,
    // or on a file system without its support).
    if (!moved) {
        moved = ::MoveFileExW(out.temporary.c_str(), out.target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!moved) return ::GetLastError();  // the destructor removes the temporary
    out.temporary.clear();
    return 0;
}

namespace {

BOOL WINAPI noteControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        caughtSignal.store(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        caughtSignal.store(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this handler returns: give the pass the
        // few seconds the system allows to put its files right.
        caughtSignal.store(SIGTERM);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    caughtSignal.store(0);
    ::SetConsoleCtrlHandler(noteControlEvent, TRUE);
}

InterruptWatch::~InterruptWatch() { ::SetConsoleCtrlHandler(noteControlEvent, FALSE); }

int InterruptWatch::signal() const { return caughtSignal.load(); }

void endBySignal(int) {
    // What a console program stopped by Ctrl-C or Ctrl-Break ends with.
    std::fflush(nullptr);
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

void useBinaryStandardStreams() {
    // Bytes as the program writes them: "\n" stays a line feed, and input
    // reaches the program with its CR LF and Ctrl-Z as they are.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

// Reading a long line again, and setting one aside.

namespace {

// Reads at `offset` whatever the handle's file pointer, which a synchronous
// ReadFile with an offset moves.
std::ptrdiff_t readAtHandle(HANDLE file, std::span<char> buffer, std::uint64_t offset) {
    if (caughtSignal.load() != 0) return -static_cast<std::ptrdiff_t>(kInterrupted);
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), wanted, &got, &place)) {
        const DWORD error = ::GetLastError();
        return -static_cast<std::ptrdiff_t>(error == ERROR_HANDLE_EOF ? ERROR_READ_FAULT : error);
    }
    if (got == 0) return -static_cast<std::ptrdiff_t>(ERROR_READ_FAULT);  // the bytes have gone
    return static_cast<std::ptrdiff_t>(got);
}

}  // namespace

std::ptrdiff_t InputFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    const HANDLE file = handle_->file.get();
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(file, zero, &position, FILE_CURRENT)) {
        return -static_cast<std::ptrdiff_t>(::GetLastError());
    }
    const std::ptrdiff_t got = readAtHandle(file, buffer, offset);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && got > 0) {
        return -static_cast<std::ptrdiff_t>(::GetLastError());
    }
    return got;
}

std::optional<FileIdentity> standardInputIdentity() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
    // Only a disk file has an identity (see InputFile::checkReadable).
    if (::GetFileType(input) != FILE_TYPE_DISK) return std::nullopt;
    return identityOfHandle(input);
}

bool standardStreamsAreTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

ErrorCode writeStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
        DWORD written = 0;
        if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), chunk, &written,
                         nullptr)) {
            return ::GetLastError();
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

struct ScratchFile::Handle {
    Win32Handle file;
    std::uint64_t size = 0;
};

ScratchFile::ScratchFile() : handle_(std::make_unique<Handle>()) {}
ScratchFile::~ScratchFile() = default;

ErrorCode ScratchFile::reset() {
    handle_->size = 0;
    if (handle_->file.isOpen()) {
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(handle_->file.get(), zero, nullptr, FILE_BEGIN) ||
            !::SetEndOfFile(handle_->file.get())) {
            return ::GetLastError();
        }
        return 0;
    }
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return ::GetLastError();
    folder.resize(length);
    std::wstring name(MAX_PATH + 1, L'\0');
    if (::GetTempFileNameW(folder.c_str(), L"tes", 0, name.data()) == 0) return ::GetLastError();
    // Deleted by the system when the last handle closes, however the
    // process ends.
    handle_->file.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
    if (!handle_->file.isOpen()) {
        const ErrorCode error = ::GetLastError();
        ::DeleteFileW(name.c_str());
        return error;
    }
    return 0;
}

ErrorCode ScratchFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (caughtSignal.load() != 0) return kInterrupted;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(handle_->size);
        place.OffsetHigh = static_cast<DWORD>(handle_->size >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
        DWORD written = 0;
        if (!::WriteFile(handle_->file.get(), bytes.data(), chunk, &written, &place)) {
            return ::GetLastError();
        }
        bytes.remove_prefix(written);
        handle_->size += written;
    }
    return 0;
}

std::ptrdiff_t ScratchFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    return readAtHandle(handle_->file.get(), buffer, offset);
}

}  // namespace tessolin::file_io

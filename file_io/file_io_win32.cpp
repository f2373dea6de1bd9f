// The file layer on Windows, over the Win32 file API. Files are opened by
// wide-character names and read and written as raw bytes: no text-mode
// translation of CR LF or Ctrl-Z happens anywhere.
#include "file_io.h"
#include "text_win32.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace file_io {

namespace {

// The stop request an InterruptWatch noted, as a C signal number, or 0.
// The console runs its control handler on a thread of its own.
std::atomic<int> caughtSignal{0};
// Set when the stop request comes, so that a read waiting on a console or
// a pipe ends at once; there while a watch lives.
std::atomic<HANDLE> stopEvent{nullptr};

// The largest count that one ReadFile or WriteFile is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// How much of a scratch file one step of copying it over the old file takes.
constexpr std::size_t kCopyChunk = std::size_t{1} << 18;

ErrorCode lastError() { return static_cast<ErrorCode>(::GetLastError()); }

std::ptrdiff_t failed(ErrorCode error) { return -static_cast<std::ptrdiff_t>(error); }

void noteStop(int signal) {
    caughtSignal.store(signal);
    if (const HANDLE event = stopEvent.load(); event != nullptr) ::SetEvent(event);
}

// A name as Windows wants it. The programs hand the layer UTF-8; a name
// that is not (bytes from elsewhere) is taken in the ANSI code page, never
// in the console's. A NUL cannot be part of a name: it becomes "?", which
// the system refuses in names, instead of cutting the name short there.
std::wstring widen(const std::string& name) {
    std::wstring wide = text::wideFromUtf8OrAnsi(name);
    std::replace(wide.begin(), wide.end(), L'\0', L'?');
    return wide;
}

// A system text as the programs carry their texts: UTF-8, shown on a
// console by its characters (see writeStandardOutput).
std::string narrow(std::wstring_view text) { return text::utf8FromWide(text); }

// A Win32 handle, closed when it goes out of scope; close() reports a
// failure, which a write may only show at closing time. A borrowed handle
// (a standard stream) is left open.
class Win32Handle {
public:
    Win32Handle() = default;
    explicit Win32Handle(HANDLE handle) : handle_(handle) {}
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    ~Win32Handle() { reset(INVALID_HANDLE_VALUE); }
    void reset(HANDLE handle, bool owned = true) {
        if (isOpen() && owned_) ::CloseHandle(handle_);
        handle_ = handle;
        owned_ = owned;
    }
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    bool owned() const { return owned_; }
    HANDLE get() const { return handle_; }
    ErrorCode close() {
        const HANDLE handle = handle_;
        const bool owned = owned_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!owned) return 0;
        return ::CloseHandle(handle) ? 0 : lastError();
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool owned_ = true;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens whatever `name` leads to (links followed) only to look at it; a
// folder opens too.
HANDLE openToLookAt(const std::wstring& name) {
    return ::CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
    return information;
}

// Volume serial number and file index: the same for every name, hard link
// or symbolic link of one file.
FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& information) {
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32) |
                            information.nFileIndexLow};
}

std::optional<FileIdentity> identityOfHandle(HANDLE handle) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(handle);
    if (!information) return std::nullopt;
    return identityFrom(*information);
}

bool isFolder(const BY_HANDLE_FILE_INFORMATION& information) {
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

// Waits up to `milliseconds` for the stop request that `stop` follows;
// whether one came. A watch's request ends the wait at once.
bool waitForStop(const StopCheck& stop, DWORD milliseconds) {
    const HANDLE event = stopEvent.load();
    if (stop.watch() != nullptr && event != nullptr) {
        ::WaitForSingleObject(event, milliseconds);
    } else {
        ::Sleep(milliseconds);
    }
    return stop.requested();
}

ErrorCode writeAll(HANDLE handle, std::string_view bytes, const StopCheck& stop) {
    while (!bytes.empty()) {
        if (stop.requested()) return kStopped;
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return lastError();
        bytes.remove_prefix(written);
    }
    return 0;
}

// Writes all of `bytes` at `offset`, whatever the handle's file pointer.
ErrorCode writeAllAt(HANDLE handle, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, &place)) return lastError();
        bytes.remove_prefix(written);
        offset += written;
    }
    return 0;
}

// Reads at `offset` whatever the handle's file pointer, which a synchronous
// ReadFile with an offset moves.
std::ptrdiff_t readAtHandle(HANDLE file, std::span<char> buffer, std::uint64_t offset) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), wanted, &got, &place)) {
        const DWORD error = ::GetLastError();
        return failed(error == ERROR_HANDLE_EOF ? ERROR_READ_FAULT : static_cast<ErrorCode>(error));
    }
    if (got == 0) return failed(ERROR_READ_FAULT);  // the bytes have gone
    return static_cast<std::ptrdiff_t>(got);
}

// Makes a file in the temporary folder (TMP, TEMP, ...) that the system
// deletes when its last handle closes, however the process ends.
ErrorCode createScratch(Win32Handle& file) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return lastError();
    folder.resize(length);
    std::wstring name(MAX_PATH + 1, L'\0');
    if (::GetTempFileNameW(folder.c_str(), L"skv", 0, name.data()) == 0) return lastError();
    file.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                             nullptr));
    if (!file.isOpen()) {
        const ErrorCode error = lastError();
        ::DeleteFileW(name.c_str());
        return error;
    }
    return 0;
}

ErrorCode emptyFile(HANDLE file) {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        return lastError();
    }
    return 0;
}

// Marks or unmarks an open file for deletion when its last handle closes.
bool deleteWhenClosed(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

}  // namespace

std::string errorText(ErrorCode code) {
    switch (code) {
    case kStopped:
        return "Stopped";
    case kOutputIsAnInput:
        return "Is one of the files being read";
    case kNotARegularFile:
        return "Not a regular file";
    default:
        break;
    }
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

bool isNotFound(ErrorCode code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::optional<FileIdentity> identityOf(const std::string& name) {
    const Win32Handle file(openToLookAt(widen(name)));
    if (!file.isOpen()) return std::nullopt;
    return identityOfHandle(file.get());
}

// Sources

struct InputFile::Handle {
    // How a read waits: a disk file or device never for long, a console
    // until a line is typed, a pipe until its writer writes or closes.
    enum class Kind { plain, console, pipe };

    void take(HANDLE handle, bool owned, const StopCheck& check) {
        file.reset(handle, owned);
        stop = check;
        DWORD mode = 0;
        switch (::GetFileType(handle)) {
        case FILE_TYPE_PIPE:
            kind = Kind::pipe;
            break;
        case FILE_TYPE_CHAR:
            kind = ::GetConsoleMode(handle, &mode) ? Kind::console : Kind::plain;
            break;
        default:
            kind = Kind::plain;
            break;
        }
    }

    // Waits until a read from the pipe would not wait: false when there is
    // nothing more to come (the writing end closed).
    std::ptrdiff_t waitForPipe() {
        DWORD pause = 1;
        for (;;) {
            if (stop.requested()) return failed(kStopped);
            DWORD available = 0;
            if (!::PeekNamedPipe(file.get(), nullptr, 0, nullptr, &available, nullptr)) {
                // The writing end has closed: the end of the input. Any other
                // failure is left to the read, which may wait as it will.
                return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : 1;
            }
            if (available > 0) return 1;
            if (waitForStop(stop, pause)) return failed(kStopped);
            pause = std::min<DWORD>(pause * 2, 20);
        }
    }

    // Waits until the console has input, or a stop comes; a line being typed
    // is then read to its end, which Ctrl-C cuts short.
    std::ptrdiff_t waitForConsole() {
        for (;;) {
            if (stop.requested()) return failed(kStopped);
            const HANDLE event = stopEvent.load();
            const bool byEvent = stop.watch() != nullptr && event != nullptr;
            const HANDLE objects[] = {file.get(), event};
            const DWORD waited =
                ::WaitForMultipleObjects(byEvent ? 2 : 1, objects, FALSE, byEvent ? INFINITE : 50);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) return 1;
        }
    }

    // A console's characters, typed answers as text (see InputOptions), or
    // the bytes as they are; each as UTF-8.
    std::ptrdiff_t read(std::span<char> buffer) {
        const auto readSome = [this](auto units) { return readUnits(units.data(), units.size()); };
        if (kind == Kind::console) {
            if (!consoleText) consoleText = std::make_unique<text::ConsoleText>(readSome);
            return consoleText->read(buffer);
        }
        if (textLines) {
            if (!lineText) lineText = std::make_unique<text::LineText>(readSome);
            return lineText->read(buffer);
        }
        return readUnits(buffer.data(), buffer.size());
    }

    // One read of the console's UTF-16 units, or of anything else's bytes:
    // how many, 0 at the end, or minus an error code.
    template <typename Unit>
    std::ptrdiff_t readUnits(Unit* units, std::size_t size) {
        if (stop.requested()) return failed(kStopped);
        if (kind == Kind::pipe) {
            if (const std::ptrdiff_t ready = waitForPipe(); ready <= 0) return ready;
        } else if (kind == Kind::console) {
            if (const std::ptrdiff_t ready = waitForConsole(); ready <= 0) return ready;
        }
        const DWORD wanted = static_cast<DWORD>(std::min(size, kMaxTransfer / sizeof(Unit)));
        DWORD got = 0;
        bool read = false;
        if constexpr (sizeof(Unit) == sizeof(wchar_t)) {
            read = ::ReadConsoleW(file.get(), units, wanted, &got, nullptr) != 0;
        } else {
            read = ::ReadFile(file.get(), units, wanted, &got, nullptr) != 0;
        }
        const DWORD error = read ? 0 : ::GetLastError();
        if (kind == Kind::console && got == 0 && (read || error == ERROR_OPERATION_ABORTED)) {
            // Ctrl-C ends the console's read with nothing, and its handler
            // runs on a thread of its own: give it a moment to say so before
            // taking the empty read for the end of the input.
            waitForStop(stop, 200);
        }
        if (stop.requested()) return failed(kStopped);
        if (!read) {
            // The writing end of a pipe has closed: the end of the input.
            if (error == ERROR_BROKEN_PIPE) return 0;
            return failed(static_cast<ErrorCode>(error));
        }
        return static_cast<std::ptrdiff_t>(got);
    }

    Win32Handle file;
    StopCheck stop;
    Kind kind = Kind::plain;
    bool textLines = false;  // InputOptions::text, for what is not a console
    std::unique_ptr<text::ConsoleText> consoleText;
    std::unique_ptr<text::LineText> lineText;
};

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}
InputFile::~InputFile() = default;

ErrorCode InputFile::open(const std::string& name, const StopCheck& stop, InputOptions options) {
    if (stop.requested()) return kStopped;
    // Backup semantics let a folder open, so that it is reported as a file
    // that cannot be read, as on other systems. Opening a pipe or a device
    // does not wait; reading it may, so one that is not wanted is shut
    // before any read.
    const HANDLE file = ::CreateFileW(widen(name).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    handle_->take(file, true, stop);
    handle_->textLines = options.text;
    const ErrorCode readable = checkReadable();
    if (options.regularOnly && !regular_) {
        handle_->file.reset(INVALID_HANDLE_VALUE);
        // A folder says so in its own words.
        return readable != 0 ? readable : kNotARegularFile;
    }
    return 0;
}

ErrorCode InputFile::openStandardInput(const StopCheck& stop, InputOptions options) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    handle_->take(input, false, stop);
    handle_->textLines = options.text;
    checkReadable();
    return 0;
}

ErrorCode InputFile::checkReadable() {
    const HANDLE file = handle_->file.get();
    regular_ = false;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        // A device or pipe has no file index.
        identity_ = {};
        return 0;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(file);
    if (!information) {
        // Wine gives a standard input redirected from a file of its host no
        // file information; it reads all the same, as a stream would.
        if (!handle_->file.owned()) {
            identity_ = {};
            return 0;
        }
        return lastError();
    }
    identity_ = identityFrom(*information);
    // What Windows answers whoever opens a folder as a file.
    if (isFolder(*information)) return ERROR_ACCESS_DENIED;
    regular_ = true;
    return 0;
}

bool InputFile::isTerminal() const {
    DWORD mode = 0;
    return ::GetConsoleMode(handle_->file.get(), &mode) != 0;
}

std::ptrdiff_t InputFile::read(std::span<char> buffer) { return handle_->read(buffer); }

std::ptrdiff_t InputFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    if (handle_->stop.requested()) return failed(kStopped);
    const HANDLE file = handle_->file.get();
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return failed(lastError());
    const std::ptrdiff_t got = readAtHandle(file, buffer, offset);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && got > 0) {
        return failed(lastError());
    }
    return got;
}

// Outputs

// A regular output gets its new content in a temporary beside it, which
// commit() moves over it: ReplaceFileW for an existing file (which keeps its
// attributes and security), MoveFileExW for a new one. The temporary is
// marked for deletion until then, so that a process that dies leaves none.
// Where the folder does not let a new file be made, or the old file has
// other names, the content waits in a scratch file and is copied over the
// old file at the commit. A device or pipe is written directly.
struct OutputFile::Handle {
    enum class Kind { direct, temporary, throughScratch };

    ~Handle() {
        if (!temporary.empty()) {
            file.reset(INVALID_HANDLE_VALUE);
            ::DeleteFileW(temporary.c_str());
        }
    }

    // Copies the scratch file's content over the old file from its start,
    // cuts it to that length and flushes it.
    ErrorCode copyScratchOver() {
        LARGE_INTEGER oldSize{};
        if (!::GetFileSizeEx(file.get(), &oldSize)) return lastError();
        // The room first, so that a full disk fails before the old content is
        // touched; a file system that cannot reserve space gets none.
        if (scratchSize > static_cast<std::uint64_t>(oldSize.QuadPart)) {
            FILE_ALLOCATION_INFO room{};
            room.AllocationSize.QuadPart = static_cast<LONGLONG>(scratchSize);
            if (!::SetFileInformationByHandle(file.get(), FileAllocationInfo, &room,
                                              sizeof room)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
                    error != ERROR_INVALID_FUNCTION && error != ERROR_CALL_NOT_IMPLEMENTED) {
                    return static_cast<ErrorCode>(error);
                }
            }
        }
        const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
        for (std::uint64_t offset = 0; offset < scratchSize;) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, scratchSize - offset));
            const std::ptrdiff_t got = readAtHandle(scratch.get(), {buffer.get(), wanted}, offset);
            if (got < 0) return static_cast<ErrorCode>(-got);
            const std::size_t count = static_cast<std::size_t>(got);
            if (const ErrorCode error = writeAllAt(file.get(), {buffer.get(), count}, offset);
                error != 0) {
                return error;
            }
            offset += count;
        }
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(scratchSize);
        if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) ||
            !::SetEndOfFile(file.get()) || !::FlushFileBuffers(file.get())) {
            return lastError();
        }
        return file.close();
    }

    Win32Handle file;        // the temporary, the device, or the old file itself
    Win32Handle scratch;     // the new content on its way to the old file
    std::uint64_t scratchSize = 0;
    StopCheck stop;
    Kind kind = Kind::direct;
    std::wstring target;     // full path of the output, links resolved
    std::wstring temporary;  // the temporary's name until it is moved into place
    bool replacing = false;  // the target exists
};

OutputFile::OutputFile() : handle_(std::make_unique<Handle>()) {}
OutputFile::~OutputFile() = default;

namespace {

// Makes a new file beside `target` with a name of its own: the output's name
// with a leading dot, the process number and ".tmp".
HANDLE createTemporaryBeside(const std::wstring& target, std::wstring& temporary,
                             ErrorCode& error) {
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    const std::wstring stem = folder + L"." + base + L"." + std::to_wstring(::GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + (attempt == 0 ? L"" : L"-" + std::to_wstring(attempt)) + L".tmp";
        const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (deleteWhenClosed(file, true)) return file;
            error = lastError();
            ::CloseHandle(file);
            ::DeleteFileW(temporary.c_str());
            break;
        }
        error = lastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    temporary.clear();
    return INVALID_HANDLE_VALUE;
}

}  // namespace

ErrorCode OutputFile::open(const std::string& typedName, const StopCheck& stop,
                           OutputOptions options) {
    Handle& out = *handle_;
    out.stop = stop;
    if (stop.requested()) return kStopped;
    const std::wstring name = widen(typedName);
    if (name.empty()) return ERROR_PATH_NOT_FOUND;

    const Win32Handle existing(openToLookAt(name));
    out.replacing = existing.isOpen();
    bool otherNames = false;
    if (out.replacing) {
        const std::optional<BY_HANDLE_FILE_INFORMATION> information =
            ::GetFileType(existing.get()) == FILE_TYPE_DISK ? informationOf(existing.get())
                                                            : std::nullopt;
        if (!information) {
            // A device (NUL, CON) or a pipe: written directly.
            out.file.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
            return out.file.isOpen() ? 0 : lastError();
        }
        if (isFolder(*information)) return ERROR_ACCESS_DENIED;
        const FileIdentity identity = identityFrom(*information);
        if (std::find(options.inputs.begin(), options.inputs.end(), identity) !=
            options.inputs.end()) {
            return kOutputIsAnInput;
        }
        // A read-only file is refused whoever runs the program, as Windows
        // refuses to open it for writing even to administrators.
        if ((information->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return ERROR_ACCESS_DENIED;
        }
        otherNames = information->nNumberOfLinks > 1;
        if (!finalPathOf(existing.get(), out.target)) return lastError();
        // An existing file the user may not write is refused, not replaced.
        out.file.reset(::CreateFileW(out.target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
        if (!out.file.isOpen()) return lastError();
    } else {
        const ErrorCode error = lastError();
        if (error != ERROR_FILE_NOT_FOUND) return error;
        if (!fullPathOf(name, out.target)) return lastError();
    }

    ErrorCode error = 0;
    if (!otherNames) {
        const HANDLE temporary = createTemporaryBeside(out.target, out.temporary, error);
        if (temporary != INVALID_HANDLE_VALUE) {
            out.file.reset(temporary);
            out.kind = Handle::Kind::temporary;
            return 0;
        }
        // Only an existing file can be written over where the folder takes
        // no new file.
        if (!out.replacing || error != ERROR_ACCESS_DENIED) return error;
    }
    // The old file keeps its place and its other names: the new content
    // waits whole in a scratch file until the commit copies it over.
    if (const ErrorCode scratchError = createScratch(out.scratch); scratchError != 0) {
        return scratchError;
    }
    out.kind = Handle::Kind::throughScratch;
    return 0;
}

ErrorCode OutputFile::write(std::string_view bytes) {
    Handle& out = *handle_;
    if (out.kind != Handle::Kind::throughScratch) return writeAll(out.file.get(), bytes, out.stop);
    if (out.stop.requested()) return kStopped;
    if (const ErrorCode error = writeAllAt(out.scratch.get(), bytes, out.scratchSize);
        error != 0) {
        return error;
    }
    out.scratchSize += bytes.size();
    return 0;
}

ErrorCode OutputFile::commit() {
    Handle& out = *handle_;
    if (out.kind == Handle::Kind::direct) return out.file.close();
    // A stop that came after the last write still keeps the old file.
    if (out.stop.requested()) return kStopped;
    if (out.kind == Handle::Kind::throughScratch) return out.copyScratchOver();
    // The new content is on the disk before it takes the old one's place,
    // so that a crash leaves the old file or the new one.
    if (!::FlushFileBuffers(out.file.get())) return lastError();
    if (!deleteWhenClosed(out.file.get(), false)) return lastError();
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
    if (!moved) return lastError();  // the destructor removes the temporary
    out.temporary.clear();
    return 0;
}

// Stop requests

namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGBREAK};
using SignalHandler = void (*)(int);
SignalHandler previousHandlers[std::size(kWatchedSignals)];

// raise() and the C runtime's own Ctrl-C handling come here.
extern "C" void noteSignal(int signal) {
    // The C runtime puts the default back before calling the handler.
    std::signal(signal, noteSignal);
    noteStop(signal);
}

BOOL WINAPI noteControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        noteStop(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        noteStop(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this handler returns: give the pass the
        // few seconds the system allows to put its files right.
        noteStop(SIGTERM);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    caughtSignal.store(0);
    stopEvent.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        previousHandlers[i] = std::signal(kWatchedSignals[i], noteSignal);
        if (previousHandlers[i] == SIG_IGN) std::signal(kWatchedSignals[i], SIG_IGN);
    }
    // Registered after the C runtime's, so that it is asked first.
    ::SetConsoleCtrlHandler(noteControlEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(noteControlEvent, FALSE);
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        std::signal(kWatchedSignals[i], previousHandlers[i] == SIG_ERR ? SIG_DFL
                                                                       : previousHandlers[i]);
    }
    if (const HANDLE event = stopEvent.exchange(nullptr); event != nullptr) ::CloseHandle(event);
}

int InterruptWatch::signal() const { return caughtSignal.load(); }

void endBySignal(int) {
    // What a console program stopped by Ctrl-C or Ctrl-Break ends with.
    std::fflush(nullptr);
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The standard streams

void useBinaryStandardStreams() {
    // Bytes as the program writes them: "\n" stays a line feed, and input
    // reaches the program with its CR LF and Ctrl-Z as they are.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void holdClosedStandardStreams() {}

std::optional<FileIdentity> standardInputIdentity() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
    // Only a disk file has an identity (see InputFile::checkReadable).
    if (::GetFileType(input) != FILE_TYPE_DISK) return std::nullopt;
    return identityOfHandle(input);
}

std::optional<FileIdentity> standardOutputIdentity() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return std::nullopt;
    if (::GetFileType(output) != FILE_TYPE_DISK) return std::nullopt;
    return identityOfHandle(output);
}

bool standardStreamsAreTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool standardOutputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool standardInputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

namespace {

// To a console the text goes as its characters, whatever the console's
// code page; to a pipe or a file as the bytes they are (UTF-8).
ErrorCode writeStandardStream(DWORD stream, std::string_view bytes, const StopCheck& stop) {
    // A character cut between two writes waits for its rest, one per stream.
    static std::string outputCarry;
    static std::string errorCarry;
    const HANDLE handle = ::GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        if (stop.requested()) return kStopped;
        return text::writeConsole(handle, bytes,
                                  stream == STD_OUTPUT_HANDLE ? outputCarry : errorCarry);
    }
    return writeAll(handle, bytes, stop);
}

}  // namespace

ErrorCode writeStandardOutput(std::string_view bytes, const StopCheck& stop) {
    return writeStandardStream(STD_OUTPUT_HANDLE, bytes, stop);
}

ErrorCode writeStandardError(std::string_view bytes) {
    return writeStandardStream(STD_ERROR_HANDLE, bytes, {});
}

// The C runtime's argv holds the arguments in the ANSI code page, which has
// no room for most names; the command line itself is UTF-16.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv + std::min(argc, 1), argv + argc};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(text::utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

// Scratch space

struct ScratchFile::Handle {
    Win32Handle file;
    std::uint64_t size = 0;
    StopCheck stop;
};

ScratchFile::ScratchFile(const StopCheck& stop) : handle_(std::make_unique<Handle>()) {
    handle_->stop = stop;
}
ScratchFile::~ScratchFile() = default;

ErrorCode ScratchFile::reset() {
    handle_->size = 0;
    if (handle_->file.isOpen()) return emptyFile(handle_->file.get());
    return createScratch(handle_->file);
}

ErrorCode ScratchFile::append(std::string_view bytes) {
    if (handle_->stop.requested()) return kStopped;
    if (!handle_->file.isOpen()) return ERROR_INVALID_HANDLE;
    if (const ErrorCode error = writeAllAt(handle_->file.get(), bytes, handle_->size);
        error != 0) {
        return error;
    }
    handle_->size += bytes.size();
    return 0;
}

std::uint64_t ScratchFile::size() const { return handle_->size; }

// Not cut short by a stop: what was set aside is read back only to finish
// a step, which must not stop half way.
std::ptrdiff_t ScratchFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    if (offset >= handle_->size) return failed(ERROR_READ_FAULT);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), handle_->size - offset));
    return readAtHandle(handle_->file.get(), buffer.first(wanted), offset);
}

}  // namespace file_io

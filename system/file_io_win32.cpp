// The file layer's primitives on Windows (see system_calls.h), over the
// Win32 file API, and its standard streams and stop requests. Files are
// opened by wide-character names, in the \\?\ form where a path is too long
// for the plain one, and read and written as raw bytes: no text-mode
// translation of CR LF or Ctrl-Z happens anywhere.
//
// The Win32 functions on files are called through the table in
// win32_calls.h, which a test can fill with failing ones.
//
// Divisions, as in file_io_linux.cpp: what a name is; opening and closing;
// temporaries and scratch space; data; putting in place; waiting and the
// rest; the table; the standard streams; signals (stop requests).
#include "file_io.h"
#include "system_calls.h"
#include "text_win32.h"
#include "win32_calls.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

namespace sys::detail::win32 {

const Calls& nativeCalls() {
    static const Calls kNative = {
        ::CreateFileW,
        ::CloseHandle,
        ::GetFileInformationByHandle,
        ::GetFileInformationByHandleEx,
        ::SetFileInformationByHandle,
        ::ReadFile,
        ::WriteFile,
        ::SetFilePointerEx,
        ::GetFileSizeEx,
        ::SetEndOfFile,
        ::FlushFileBuffers,
        ::ReplaceFileW,
        ::MoveFileExW,
        ::DeleteFileW,
        ::GetFileAttributesW,
        ::SetFileAttributesW,
    };
    return kNative;
}

Calls& calls() {
    static Calls table = nativeCalls();
    return table;
}

}  // namespace sys::detail::win32

namespace sys::detail::native {

// The Win32 functions on files, through the table a test may fill.
const win32::Calls& api() { return win32::calls(); }

// The stop request an InterruptWatch noted, as a C signal number, or 0.
// The console runs its control handler on a thread of its own.
std::atomic<int> caughtSignal{0};
// Set when the stop request comes, so that a read waiting on a console or
// a pipe ends at once; there while a watch lives.
std::atomic<HANDLE> stopEvent{nullptr};

// The largest count that one ReadFile or WriteFile is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// What the call that just failed gave, and never 0: a failure that came
// without a code (Wine's DeleteFileW of a read-only file is one) is not taken
// for success.
ErrorCode lastError() {
    const DWORD error = ::GetLastError();
    return static_cast<ErrorCode>(error != 0 ? error : ERROR_CAN_NOT_COMPLETE);
}

std::ptrdiff_t failed(ErrorCode error) { return -static_cast<std::ptrdiff_t>(error); }

HANDLE handleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
NativeFile nativeOf(HANDLE handle) {
    return handle == nullptr ? kNoFile : reinterpret_cast<NativeFile>(handle);
}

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

std::string utf8Of(std::wstring_view text) { return text::utf8FromWide(text); }

// What a name is.

// The full path `name` stands for, as GetFullPathNameW makes it (spaces and
// dots at the end dropped, as everywhere on Windows).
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

// Paths this long or longer are given in the \\?\ form, which has no limit
// but 32,767 characters; shorter ones as they are, which the system reads
// as it always has (devices such as NUL among them).
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

std::wstring longForm(const std::wstring& full) {
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The name the system calls are given for `name`.
std::wstring systemName(const std::string& name) {
    std::wstring wide = widen(name);
    if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    std::wstring full;
    if (!fullPathOf(wide, full) || full.size() < kPlainPathLimit) return wide;
    return longForm(full);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens whatever `name` leads to (links followed) only to look at it; a
// folder opens too.
HANDLE openToLookAt(const std::string& name) {
    return api().CreateFileW(systemName(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The full path of an open file, links resolved, in the \\?\ form. The
// room the system asks for is given; a system that only says the buffer is
// too small gets a larger one, up to the longest path there is.
bool finalPathOf(HANDLE handle, std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        VOLUME_NAME_DOS);
        if (length > 0 && length < buffer.size()) {
            buffer.resize(length);
            path = std::move(buffer);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (length == 0 && error != ERROR_MORE_DATA && error != ERROR_NOT_ENOUGH_MEMORY &&
            error != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        if (buffer.size() > 32768) return false;
        buffer.resize(std::max<std::size_t>(length + std::size_t{1}, buffer.size() * 2));
    }
}

bool isStandardStream(HANDLE handle) {
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (::GetStdHandle(stream) == handle) return true;
    }
    return false;
}

}  // namespace sys::detail::native

namespace sys::detail {
FileIdentity identityFromNumbers(const FileNumbers& numbers) {
    if (numbers.id[0] != 0 || numbers.id[1] != 0) {
        return {numbers.idVolume, numbers.id[0], numbers.id[1], {}};
    }
    if (numbers.index != 0) return {numbers.indexVolume, numbers.index, 0, {}};
    return {0, 0, 0, numbers.finalPath};
}
}  // namespace sys::detail

namespace sys::detail::native {

// The file's identity, from its 128-bit file id where the file system gives
// one, else its 64-bit file index, else (ReFS and some shares give neither)
// its final path.
FileIdentity identityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information) {
    FileNumbers numbers;
    FILE_ID_INFO id{};
    if (api().GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof numbers.id == sizeof id.FileId.Identifier);
        std::memcpy(numbers.id, id.FileId.Identifier, sizeof numbers.id);
        numbers.idVolume = id.VolumeSerialNumber;
    }
    numbers.indexVolume = information.dwVolumeSerialNumber;
    numbers.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    if (numbers.id[0] == 0 && numbers.id[1] == 0 && numbers.index == 0) {
        std::wstring path;
        if (finalPathOf(handle, path)) numbers.finalPath = utf8Of(path);
    }
    return identityFromNumbers(numbers);
}

// A file time (100 ns steps since 1601) in nanoseconds since 1970, as
// FileState has times. 0, what a file system that keeps no such time gives
// (FAT has no change time), stays 0; a time too far from 1970 for 64 bits of
// nanoseconds stays in its own steps, as it is only compared.
std::int64_t nanosecondsSince1970(LONGLONG fileTime) {
    constexpr LONGLONG kStepsTo1970 = 116'444'736'000'000'000;
    constexpr LONGLONG kNanosecondsPerStep = 100;
    constexpr LONGLONG kLimit = INT64_MAX / kNanosecondsPerStep;
    if (fileTime == 0) return 0;
    const LONGLONG since1970 = fileTime - kStepsTo1970;
    if (since1970 > kLimit || since1970 < -kLimit) return fileTime;
    return since1970 * kNanosecondsPerStep;
}

ErrorCode lookAtOpen(NativeFile file, FileFacts& facts) {
    const HANDLE handle = handleOf(file);
    facts = {};
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        // A device, a console or a pipe has no identity.
        if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
            return lastError();
        }
        facts.kind = FileKind::other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!api().GetFileInformationByHandle(handle, &information)) {
        // Wine gives a standard stream redirected from a file of its host
        // no file information; it reads all the same, as a stream would.
        if (isStandardStream(handle)) {
            facts.kind = FileKind::other;
            return 0;
        }
        return lastError();
    }
    // The times, with the change time that the older call leaves out, and
    // the size, from the handle.
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!api().GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !api().GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return lastError();
    }
    facts.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder
                                                                                : FileKind::regular;
    facts.identified = true;
    facts.identity = identityOf(handle, information);
    facts.links = information.nNumberOfLinks;
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.modified = nanosecondsSince1970(basic.LastWriteTime.QuadPart);
    facts.changed = nanosecondsSince1970(basic.ChangeTime.QuadPart);
    facts.mode = information.dwFileAttributes;
    return 0;
}

ErrorCode lookAt(const std::string& name, FileFacts& facts) {
    const HANDLE handle = openToLookAt(name);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    const ErrorCode error = lookAtOpen(nativeOf(handle), facts);
    api().CloseHandle(handle);
    return error;
}

// Windows' links are followed here as by lookAt: what Windows lets others
// do to a name is its folder's security, which the rules leave to the
// system. The folder's facts say that no one else may write it.
ErrorCode lookAtName(const std::string& name, FileFacts& folder, NativeFile& held,
                     FileFacts& facts) {
    folder = {};
    folder.kind = FileKind::folder;
    held = kNoFile;
    return lookAt(name, facts);
}

// lookAtName gives no links to read.
ErrorCode readLink(NativeFile, std::string&) { return ERROR_NOT_SUPPORTED; }

// An existing file by its final path, links resolved; where the system
// cannot give that path (Wine cannot for long ones), by its full path, as a
// new file.
ErrorCode outputTarget(const std::string& name, bool exists, std::string& target) {
    std::wstring path;
    bool found = false;
    if (exists) {
        const HANDLE handle = openToLookAt(name);
        if (handle == INVALID_HANDLE_VALUE) return lastError();
        found = finalPathOf(handle, path);
        api().CloseHandle(handle);
    }
    if (!found) {
        const std::wstring wide = widen(name);
        if (wide.empty()) return ERROR_PATH_NOT_FOUND;
        if (!fullPathOf(wide, path)) return lastError();
        if (path.size() >= kPlainPathLimit) path = longForm(path);
    }
    target = utf8Of(path);
    return 0;
}

bool isTerminal(NativeFile file) {
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(file), &mode) != 0;
}

NativeFile standardStream(int stream) {
    const DWORD which = stream == 0   ? STD_INPUT_HANDLE
                        : stream == 1 ? STD_OUTPUT_HANDLE
                                      : STD_ERROR_HANDLE;
    return nativeOf(::GetStdHandle(which));
}

ErrorCode duplicateStream(int stream, NativeFile& file) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(standardStream(stream)),
                           ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return lastError();
    }
    file = nativeOf(copy);
    return 0;
}

// To a console the text goes as its characters, whatever the console's code
// page; a character cut between two writes waits for its rest, one for each
// stream.
ErrorCode writeTerminal(int stream, std::string_view bytes, bool& handled) {
    static std::string outputCarry;
    static std::string errorCarry;
    const HANDLE handle = handleOf(standardStream(stream));
    DWORD mode = 0;
    handled = handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
    if (!handled) return 0;
    return text::writeConsole(handle, bytes, stream == 1 ? outputCarry : errorCarry);
}

// Opening and closing.

// Backup semantics let a folder open, so that it is reported as a file that
// cannot be read, as on other systems. Opening a pipe or a device does not
// wait; reading it may.
//
// Without FILE_SHARE_WRITE, by CreateFile's documentation, no other program
// can open the file for writing while it is read, so none can change it
// under the reader. The same documentation says that such an open fails
// with a sharing violation where another handle already has write access
// (a program that holds the file open to write, or maps it). Such a file,
// and anything else that will not open so (a device, a console), is opened
// sharing writes, as before, and its failure is the one reported; a change
// to the file is then found once it is read (InputFile::checkUnchanged).
// Deletion stays shared, as before: the file may be moved away meanwhile.
ErrorCode openToRead(const std::string& name, NativeFile& file) {
    const std::wstring wide = systemName(name);
    constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE handle =
        api().CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, kFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = api().CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   kFlags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    file = nativeOf(handle);
    return 0;
}

ErrorCode readyToRead(NativeFile) { return 0; }

ErrorCode openToWrite(const std::string& name, NativeFile, NativeFile& file, bool* readable) {
    const std::wstring wide = systemName(name);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (readable != nullptr) {
        handle = api().CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        *readable = handle != INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE &&
        (readable == nullptr || ::GetLastError() == ERROR_ACCESS_DENIED)) {
        handle = api().CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                   0, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    // A read-only file is refused whoever runs the program, as Windows
    // refuses to open it for writing even to administrators.
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(handle) == FILE_TYPE_DISK &&
        api().GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        api().CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    file = nativeOf(handle);
    return 0;
}

ErrorCode closeFile(NativeFile file) { return api().CloseHandle(handleOf(file)) ? 0 : lastError(); }

// Temporaries and scratch space.

ErrorCode createUnnamed(const std::string&, NativeFile&) { return ERROR_NOT_SUPPORTED; }

ErrorCode nameUnnamed(NativeFile, const std::string&) { return ERROR_NOT_SUPPORTED; }

// Marks or unmarks an open file for deletion when its last handle closes.
bool deleteWhenClosed(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return api().SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                            sizeof disposition) != 0;
}

// Out of the user's folder view and the search index while it lives, and
// deleted by the system when the process ends however it ends.
constexpr DWORD kTemporaryAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

ErrorCode createHidden(const std::string& name, NativeFile& file) {
    const std::wstring wide = systemName(name);
    const HANDLE handle = api().CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                            CREATE_NEW, kTemporaryAttributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    // Deleted as it closes until the commit says otherwise: this handle,
    // which asked for DELETE as it made the file, may delete it even where
    // the folder lets nobody delete a file by its name.
    file = nativeOf(handle);
    return deleteWhenClosed(handle, true) ? 0 : lastError();
}

// ReplaceFileW gives the new file the old one's attributes and security; a
// new file takes its folder's.
ErrorCode keepAttributes(NativeFile, const FileFacts*) { return 0; }

ErrorCode keepWhenClosed(NativeFile file) {
    return deleteWhenClosed(handleOf(file), false) ? 0 : lastError();
}

// The temporary folder (TMP, TEMP, ...) without its last backslash; empty
// where the system gives none.
std::string scratchFolder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return {};
    folder.resize(length);
    if (folder.size() > 1 && folder.back() == L'\\') folder.pop_back();
    return utf8Of(folder);
}

// Makes a file in the temporary folder (TMP, TEMP, ...) that the system
// deletes when its last handle closes, however the process ends. Its name
// is made here and the file created only where no file has it, so that a
// failure leaves nothing behind (GetTempFileNameW would make the file
// first, for a later call to open).
ErrorCode createScratch(NativeFile& file) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return lastError();
    folder.resize(length);
    for (int attempt = 0;; ++attempt) {
        // A random part, not the process number, which every user can see
        // and plant a name for.
        wchar_t part[17] = {};
        std::swprintf(part, 17, L"%016llx", static_cast<unsigned long long>(randomBits()));
        std::wstring name = folder + L"skv" + part + L".tmp";
        if (name.size() >= kPlainPathLimit) name = longForm(name);
        const HANDLE handle =
            api().CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file = nativeOf(handle);
            return 0;
        }
        const ErrorCode error = lastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 99)
            return error;
    }
}

// Data.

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

// Waits until a read from the pipe would not wait: 0 when there is nothing
// more to come (the writing end closed), 1 when there is, or minus kStopped.
std::ptrdiff_t waitForPipe(HANDLE pipe, const StopCheck& stop) {
    DWORD pause = 1;
    for (;;) {
        if (stop.requested()) return failed(kStopped);
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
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
std::ptrdiff_t waitForConsole(HANDLE console, const StopCheck& stop) {
    for (;;) {
        if (stop.requested()) return failed(kStopped);
        const HANDLE event = stopEvent.load();
        const bool byEvent = stop.watch() != nullptr && event != nullptr;
        const HANDLE objects[] = {console, event};
        const DWORD waited =
            ::WaitForMultipleObjects(byEvent ? 2 : 1, objects, FALSE, byEvent ? INFINITE : 50);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) return 1;
    }
}

// One read of a console's UTF-16 units, or of anything else's bytes: how
// many, 0 at the end, or minus an error code. How it waits: a disk file or
// device never for long, a console until a line is typed, a pipe until its
// writer writes or closes.
template <typename Unit>
std::ptrdiff_t readUnits(HANDLE handle, DWORD type, bool console, Unit* units, std::size_t size,
                         const StopCheck& stop) {
    if (stop.requested()) return failed(kStopped);
    if (type == FILE_TYPE_PIPE) {
        if (const std::ptrdiff_t ready = waitForPipe(handle, stop); ready <= 0) return ready;
    } else if (console) {
        if (const std::ptrdiff_t ready = waitForConsole(handle, stop); ready <= 0) return ready;
    }
    const DWORD wanted = static_cast<DWORD>(std::min(size, kMaxTransfer / sizeof(Unit)));
    DWORD got = 0;
    bool read = false;
    if constexpr (sizeof(Unit) == sizeof(wchar_t)) {
        read = ::ReadConsoleW(handle, units, wanted, &got, nullptr) != 0;
    } else {
        read = api().ReadFile(handle, units, wanted, &got, nullptr) != 0;
    }
    const DWORD error = read ? 0 : static_cast<DWORD>(lastError());
    if (console && got == 0 && (read || error == ERROR_OPERATION_ABORTED)) {
        // Ctrl-C ends the console's read with nothing, and its handler runs
        // on a thread of its own: give it a moment to say so before taking
        // the empty read for the end of the input.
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

// What a source's reads keep between them: the text converted and not yet
// handed out.
struct TextReads {
    std::unique_ptr<text::ConsoleText> console;
    std::unique_ptr<text::LineText> lines;
};

// A console's characters, typed answers as text (see InputOptions), or the
// bytes as they are; each as UTF-8.
std::ptrdiff_t readSome(NativeFile file, std::span<char> buffer, const StopCheck& stop,
                        ReadWay& way) {
    const HANDLE handle = handleOf(file);
    DWORD mode = 0;
    const DWORD type = way.waits ? ::GetFileType(handle) : FILE_TYPE_DISK;
    const bool console = type == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
    if (!console && !way.text)
        return readUnits(handle, type, false, buffer.data(), buffer.size(), stop);
    if (!way.state) way.state = std::make_shared<TextReads>();
    TextReads& reads = *static_cast<TextReads*>(way.state.get());
    // `stop` belongs to the source, which outlives what its reads keep.
    const StopCheck* check = &stop;
    const auto readUnitsOf = [handle, type, console, check](auto units) {
        return readUnits(handle, type, console, units.data(), units.size(), *check);
    };
    if (console) {
        if (!reads.console) reads.console = std::make_unique<text::ConsoleText>(readUnitsOf);
        return reads.console->read(buffer);
    }
    if (!reads.lines) reads.lines = std::make_unique<text::LineText>(readUnitsOf);
    return reads.lines->read(buffer);
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return place;
}

// Reads at `offset`, leaving the file pointer where it was: a synchronous
// ReadFile with an offset moves it, and a source's reads go on from there.
std::ptrdiff_t readAt(NativeFile file, std::span<char> buffer, std::uint64_t offset) {
    const HANDLE handle = handleOf(file);
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!api().SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return failed(lastError());
    OVERLAPPED place = at(offset);
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    DWORD got = 0;
    std::ptrdiff_t result = 0;
    if (!api().ReadFile(handle, buffer.data(), wanted, &got, &place)) {
        const ErrorCode error = lastError();
        result = failed(error == ERROR_HANDLE_EOF ? ERROR_READ_FAULT : error);
    } else if (got == 0 && wanted > 0) {
        result = failed(ERROR_READ_FAULT);  // the bytes have gone
    } else {
        result = static_cast<std::ptrdiff_t>(got);
    }
    if (!api().SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && result > 0) {
        return failed(lastError());
    }
    return result;
}

std::ptrdiff_t writeSome(NativeFile file, std::string_view bytes, const StopCheck&, bool) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!api().WriteFile(handleOf(file), bytes.data(), chunk, &written, nullptr))
        return failed(lastError());
    return static_cast<std::ptrdiff_t>(written);
}

std::ptrdiff_t writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) {
    OVERLAPPED place = at(offset);
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!api().WriteFile(handleOf(file), bytes.data(), chunk, &written, &place))
        return failed(lastError());
    return static_cast<std::ptrdiff_t>(written);
}

// The room first, so that a full disk fails before the old content is
// touched; a file system that cannot reserve space gets none.
ErrorCode reserve(NativeFile file, std::uint64_t size) {
    LARGE_INTEGER now{};
    if (!api().GetFileSizeEx(handleOf(file), &now)) return lastError();
    if (size <= static_cast<std::uint64_t>(now.QuadPart)) return 0;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (api().SetFileInformationByHandle(handleOf(file), FileAllocationInfo, &room, sizeof room))
        return 0;
    const ErrorCode error = lastError();
    return error == ERROR_INVALID_PARAMETER ? ERROR_NOT_SUPPORTED : error;
}

ErrorCode cutToLength(NativeFile file, std::uint64_t size) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!api().SetFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN) ||
        !api().SetEndOfFile(handleOf(file))) {
        return lastError();
    }
    return 0;
}

ErrorCode sync(NativeFile file) { return api().FlushFileBuffers(handleOf(file)) ? 0 : lastError(); }

// Putting in place.

// A new output comes out of its temporary's hiding once it has the
// output's name: a process that dies in between leaves the output hidden,
// but whole, never a stray file in view.
void showPlaced(const std::wstring& target) {
    const DWORD attributes = api().GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kTemporaryAttributes) != 0) {
        api().SetFileAttributesW(target.c_str(), attributes & ~kTemporaryAttributes);
    }
}

// Written through: the move is on the disk when the call returns.
ErrorCode moveInPlace(const std::string& from, const std::string& target) {
    return api().MoveFileExW(systemName(from).c_str(), systemName(target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : lastError();
}

// ReplaceFileW for an existing file, which keeps its attributes and
// security, with a backup name, so that its documented partial failures
// never leave the old file without a name: after
// ERROR_UNABLE_TO_MOVE_REPLACEMENT both files keep their own names (without
// a backup name the old file would be gone), after _2 the old file has the
// backup name. The backup name is one no file has (the layer looks): the
// documentation does not say what becomes of a file already under it (Wine
// writes over it). MoveFileExW for a new file, and for one that ReplaceFileW
// cannot handle (removed since, or on a file system without its support).
ErrorCode putInPlace(const std::string& temporary, const std::string& target,
                     const std::string& backup, Placed& placed) {
    placed = Placed::oldKept;
    if (!backup.empty()) {
        const std::wstring wideTarget = systemName(target);
        const DWORD oldAttributes = api().GetFileAttributesW(wideTarget.c_str());
        if (api().ReplaceFileW(wideTarget.c_str(), systemName(temporary).c_str(),
                               systemName(backup).c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                               nullptr)) {
            placed = Placed::oldAtBackup;
            // The file keeps the temporary's attributes: it is shown (and
            // indexed) again as the old one was.
            const DWORD now = api().GetFileAttributesW(wideTarget.c_str());
            if (oldAttributes != INVALID_FILE_ATTRIBUTES && now != INVALID_FILE_ATTRIBUTES) {
                const DWORD wanted =
                    (now & ~kTemporaryAttributes) | (oldAttributes & kTemporaryAttributes);
                if (wanted != now) api().SetFileAttributesW(wideTarget.c_str(), wanted);
            }
            return 0;
        }
        const ErrorCode error = lastError();
        switch (error) {
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            placed = Placed::oldAtBackup;
            return error;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            break;
        default:
            return error;
        }
    }
    const ErrorCode error = moveInPlace(temporary, target);
    if (error != 0) return error;
    placed = Placed::oldGone;
    showPlaced(systemName(target));
    return 0;
}

// A move is written through (MOVEFILE_WRITE_THROUGH) before it returns, but
// ReplaceFileW has no such flag that works (REPLACEFILE_WRITE_THROUGH is
// documented as not supported): the file under its new name is flushed,
// which writes all of its buffered information to the disk, for that file
// alone. The documentation does not say that this includes its name. A
// file that cannot be opened for that (another program holds it without
// sharing) keeps what its own flush before the replacement made durable: no
// failure.
ErrorCode syncPlaced(const std::string& placed, bool& wholeFolder) {
    wholeFolder = false;
    const HANDLE handle = api().CreateFileW(systemName(placed).c_str(), GENERIC_WRITE, kShareAll,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    const ErrorCode error = api().FlushFileBuffers(handle) ? 0 : lastError();
    const ErrorCode closed = api().CloseHandle(handle) ? 0 : lastError();
    return error != 0 ? error : closed;
}

// FileDispositionInfoEx (21 in FILE_INFO_BY_HANDLE_CLASS, Windows 10 1607 and
// later), which MinGW-w64's header leaves out behind a mistaken version test.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks an open file for deletion even where it is read-only: with POSIX
// semantics where the system has them (Windows 10 1607 and later, on NTFS),
// which also take the name away at once while another program still holds
// the file; elsewhere (older systems, FAT, Wine) the read-only attribute
// goes first, as DeleteFileW's documentation says to do.
bool deleteEvenIfReadOnly(HANDLE file) {
    FILE_DISPOSITION_INFO_EX disposition{};
    disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                        FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (api().SetFileInformationByHandle(file, kFileDispositionInfoEx, &disposition,
                                         sizeof disposition)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
        return false;
    }
    FILE_BASIC_INFO basic{};
    if (api().GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Times of 0 are left as they are.
        FILE_BASIC_INFO writable{};
        writable.FileAttributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!api().SetFileInformationByHandle(file, FileBasicInfo, &writable, sizeof writable))
            return false;
    }
    return deleteWhenClosed(file, true);
}

// DeleteFileW refuses a read-only file (the old file set aside may have
// become one since the output was opened, and a temporary may have taken
// its attributes), which a handle opened to delete it can still delete.
ErrorCode removeFile(const std::string& name) {
    const std::wstring wide = systemName(name);
    if (api().DeleteFileW(wide.c_str())) return 0;
    // Wine gives no code at all for a read-only file.
    const ErrorCode refused = ::GetLastError() == 0 ? ERROR_ACCESS_DENIED : lastError();
    if (refused != ERROR_ACCESS_DENIED) return refused;
    const HANDLE handle =
        api().CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const ErrorCode opened = lastError();
        return opened == ERROR_FILE_NOT_FOUND ? opened : refused;
    }
    const bool deleted = deleteEvenIfReadOnly(handle);
    api().CloseHandle(handle);
    return deleted ? 0 : refused;
}

// A temporary moved to the output's name is shown, as is a file left behind
// (the only copy of the new content, or of the old), so that the user finds
// it by the name the message gives.
void reveal(const std::string& name) { showPlaced(systemName(name)); }

// Waiting, and the rest.

void pause(unsigned milliseconds) { ::Sleep(milliseconds); }

// The system's preferred generator (BCryptGenRandom); should it fail, the
// time and the process's own addresses, which still differ from run to run.
std::uint64_t randomBits() {
    std::uint64_t bits = 0;
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return bits;
    }
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    bits = static_cast<std::uint64_t>(now.QuadPart) ^ reinterpret_cast<std::uintptr_t>(&now);
    return bits * 0x9E3779B97F4A7C15ULL;
}

Failure classify(ErrorCode code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Failure::notFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Failure::exists;
    case ERROR_ACCESS_DENIED:
        return Failure::forbidden;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return Failure::unsupported;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    // With a backup name both files keep their own names: the new one could
    // not be renamed, as when a scanner holds it.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        return Failure::busy;
    default:
        return Failure::other;
    }
}

std::string systemErrorText(ErrorCode code) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0,
                         nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return "error " + std::to_string(static_cast<unsigned long>(code));
    return utf8Of(message);
}

ErrorCode folderError() { return ERROR_ACCESS_DENIED; }

const char* separators() { return "\\/"; }

}  // namespace sys::detail::native

namespace sys {

using namespace detail::native;

// The standard streams.

void useBinaryStandardStreams() {
    // Bytes as the program writes them: "\n" stays a line feed, and input
    // reaches the program with its CR LF and Ctrl-Z as they are.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void holdClosedStandardStreams() {}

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

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void useParentConsole() {
    const bool output = usable(::GetStdHandle(STD_OUTPUT_HANDLE));
    const bool error = usable(::GetStdHandle(STD_ERROR_HANDLE));
    if (output && error) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    if (!output) {
        ::SetStdHandle(STD_OUTPUT_HANDLE, console);
        ::_wfreopen(L"CONOUT$", L"w", stdout);
    }
    if (!error) {
        ::SetStdHandle(STD_ERROR_HANDLE, console);
        ::_wfreopen(L"CONOUT$", L"w", stderr);
    }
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

// Signals (stop requests).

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

InterruptWatch::InterruptWatch(Signals) {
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
        std::signal(kWatchedSignals[i],
                    previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
    }
    if (const HANDLE event = stopEvent.exchange(nullptr); event != nullptr) ::CloseHandle(event);
}

int InterruptWatch::signal() const { return caughtSignal.load(); }

std::intptr_t InterruptWatch::signalDescriptor() const { return -1; }

void InterruptWatch::endAtNextSignal() const {
    ::SetConsoleCtrlHandler(noteControlEvent, FALSE);
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        std::signal(kWatchedSignals[i],
                    previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
    }
}

void endBySignal(int) {
    // What a console program stopped by Ctrl-C or Ctrl-Break ends with.
    std::fflush(nullptr);
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace sys

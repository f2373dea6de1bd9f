// The session layer's primitives on Windows (see session_calls.h): folders
// in the user's %TEMP%, marked not to be indexed, with an access list of
// their own that lets the user alone in; session locks as a file
// held open without sharing it, which the system closes when the process
// ends, however it ends; the editor found on PATH and started with
// CreateProcessW, a batch file through cmd; the console's own process list.
//
// Divisions, as in session_linux.cpp: the private folder; the environment;
// programs; the console.
#include "session_calls.h"
#include "text_win32.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

namespace sys::detail::native {

// Set while an InterruptWatch lives, when the console's Ctrl+C, Ctrl+Break
// or closing comes (file_io_win32.cpp).
extern std::atomic<HANDLE> stopEvent;

namespace {

ErrorCode lastError() { return static_cast<ErrorCode>(::GetLastError()); }

std::wstring wide(const std::string& text) { return text::wideFromUtf8OrAnsi(text); }

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Out of the search index: the plain copy is no document to be found.
constexpr DWORD kNotIndexed = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The private folder.

namespace {

// A folder the layer holds: its handle, open without letting anyone move
// or remove it meanwhile, and its full name, by which the names in it are
// reached (the entries are never links: each is opened as the reparse
// point it may be, and a folder that is one is not gone into).
struct HeldFolder {
    std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

HeldFolder& held(Held folder) { return *reinterpret_cast<HeldFolder*>(folder); }

std::wstring inFolder(Held folder, const std::string& name) {
    std::wstring path = held(folder).path;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + wide(name);
}

// The process's user, as the token names it.
struct User {
    std::vector<unsigned char> token;
    PSID sid() { return reinterpret_cast<TOKEN_USER*>(token.data())->User.Sid; }
};

ErrorCode currentUser(User& user) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return lastError();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.token.resize(size);
    const bool got =
        size != 0 && ::GetTokenInformation(token, TokenUser, user.token.data(), size, &size);
    const ErrorCode error = got ? 0 : lastError();
    ::CloseHandle(token);
    return error;
}

bool systemSid(PSID sid) {
    return ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// What lets a user put a name in a folder, remove one, or change who may.
constexpr DWORD kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                               WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The folder's status from its handle: its owner and its access list as
// GetSecurityInfo gives them.
ErrorCode statusOfHandle(HANDLE handle, FolderStatus& status) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return lastError();
    status = {};
    status.folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    status.device = information.dwVolumeSerialNumber;
    status.node = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    User user;
    if (const ErrorCode error = currentUser(user); error != 0) return error;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error =
            ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor);
        error != ERROR_SUCCESS) {
        return static_cast<ErrorCode>(error);
    }
    status.own = owner != nullptr && ::EqualSid(owner, user.sid());
    status.system = owner != nullptr && systemSid(owner);
    // No list at all lets everyone in.
    status.othersMayWrite = dacl == nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        // An entry for what is made inside only says who gets that.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (!::EqualSid(sid, user.sid()) && !systemSid(sid) && (ace->Mask & kWriteRights) != 0) {
            status.othersMayWrite = true;
        }
    }
    ::LocalFree(descriptor);
    return 0;
}

// The access list that lets the user alone in, passed on to all that is
// made inside, and none from the folder above.
struct UserAloneList {
    User user;
    std::vector<unsigned char> acl;
    PACL list() { return reinterpret_cast<PACL>(acl.data()); }
};

ErrorCode userAloneList(UserAloneList& list) {
    if (const ErrorCode error = currentUser(list.user); error != 0) return error;
    list.acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(list.user.sid()));
    if (!::InitializeAcl(list.list(), static_cast<DWORD>(list.acl.size()), ACL_REVISION) ||
        !::AddAccessAllowedAceEx(list.list(), ACL_REVISION,
                                 OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                 list.user.sid())) {
        return lastError();
    }
    return 0;
}

// The same as a whole descriptor, its list protected from the folder above.
ErrorCode userAloneDescriptor(UserAloneList& list, SECURITY_DESCRIPTOR& descriptor) {
    if (const ErrorCode error = userAloneList(list); error != 0) return error;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, list.list(), FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return lastError();
    }
    return 0;
}

// Opened as the entry it is, a reparse point as itself, sharing all but
// its move or removal.
ErrorCode openHeld(const std::wstring& path, DWORD access, DWORD share, HANDLE& handle) {
    handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle == INVALID_HANDLE_VALUE ? lastError() : 0;
}

ErrorCode holdFolder(const std::wstring& path, DWORD access, Held& folder) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const ErrorCode error = openHeld(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, handle);
        error != 0) {
        return error;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        const ErrorCode error = lastError();
        ::CloseHandle(handle);
        return error;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        return ERROR_DIRECTORY;
    }
    folder = reinterpret_cast<Held>(new HeldFolder{path, handle});
    return 0;
}

constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

}  // namespace

// The user's temporary folder (TMP, TEMP, USERPROFILE, as GetTempPathW
// finds it).
std::vector<BaseCandidate> privateBases() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return {};
    folder.resize(length);
    return {{text::utf8FromWide(folder), "TMP"}};
}

// The folders above the temporary one are not looked at: the folder's own
// protected access list keeps others out whatever they allow.
ErrorCode openBase(const std::string& name, Held& folder, std::string& real,
                   std::vector<FolderStatus>& chain) {
    Held opened = kNotHeld;
    if (const ErrorCode error = holdFolder(wide(name), kFolderAccess, opened); error != 0) {
        return error == ERROR_DIRECTORY ? kNoFolder : error;
    }
    FolderStatus status;
    if (const ErrorCode error = statusOfHandle(held(opened).handle, status); error != 0) {
        closeFolder(opened);
        return error;
    }
    chain = {status};
    real = name;
    folder = opened;
    return 0;
}

// The temporary folder is the only place: it does not move with a
// variable that a run may not have.
ErrorCode searchedBases(std::vector<std::string>& bases) {
    bases.clear();
    for (const BaseCandidate& candidate : privateBases()) bases.push_back(candidate.folder);
    return 0;
}

// The name is random, as mkdtemp's is; a name that is taken is tried again.
// Made with the access list for the user alone, so that no moment passes
// with the one of the folder above.
ErrorCode makeFolder(Held folder, std::string_view prefix, std::string& name) {
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    UserAloneList list;
    SECURITY_DESCRIPTOR descriptor{};
    if (const ErrorCode error = userAloneDescriptor(list, descriptor); error != 0) return error;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string made = std::string(prefix) + "-";
        for (int i = 0; i < 6; ++i) made += kLetters[pick(random)];
        const std::wstring path = inFolder(folder, made);
        if (::CreateDirectoryW(path.c_str(), &attributes)) {
            // A file system without the attribute keeps the folder all the same.
            const DWORD now = ::GetFileAttributesW(path.c_str());
            if (now != INVALID_FILE_ATTRIBUTES) {
                ::SetFileAttributesW(path.c_str(), now | kNotIndexed);
            }
            name = std::move(made);
            return 0;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
    }
    return ERROR_ALREADY_EXISTS;
}

ErrorCode openFolder(Held folder, const std::string& name, Held& opened) {
    return holdFolder(inFolder(folder, name), kFolderAccess | WRITE_DAC, opened);
}

ErrorCode statusOf(Held folder, FolderStatus& status) {
    return statusOfHandle(held(folder).handle, status);
}

ErrorCode statusAt(Held folder, const std::string& name, FolderStatus& status) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const ErrorCode error =
            openHeld(inFolder(folder, name), FILE_READ_ATTRIBUTES | READ_CONTROL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, handle);
        error != 0) {
        return error;
    }
    const ErrorCode error = statusOfHandle(handle, status);
    ::CloseHandle(handle);
    return error;
}

// Set again through the handle, protected, whatever the folder was made
// with. What SetSecurityInfo took is not read back: Wine keeps no access
// list of its own but the one it makes up from the Unix modes, which would
// refuse every folder there.
ErrorCode makeUserAlone(Held folder) {
    UserAloneList list;
    if (const ErrorCode error = userAloneList(list); error != 0) return error;
    const DWORD error =
        ::SetSecurityInfo(held(folder).handle, SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, list.list(), nullptr);
    return static_cast<ErrorCode>(error);
}

void closeFolder(Held folder) {
    ::CloseHandle(held(folder).handle);
    delete &held(folder);
}

ErrorCode listFolder(Held folder, std::vector<FolderEntry>& entries) {
    const std::wstring pattern = inFolder(folder, "*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    entries.clear();
    if (search == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : lastError();
    }
    ErrorCode error = 0;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // A link to a folder is removed as the link, never followed.
        const bool folderEntry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                 (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        entries.push_back({text::utf8FromWide(name), folderEntry, true});
    } while (::FindNextFileW(search, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) error = lastError();
    ::FindClose(search);
    return error;
}

// A read-only file (an editor's backup, say) is made writable to go.
ErrorCode removeEntry(Held folder, const std::string& name, bool isFolder) {
    const std::wstring path = inFolder(folder, name);
    const auto removed = [&] {
        return isFolder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    };
    if (removed()) return 0;
    const ErrorCode error = lastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        return error;
    }
    return removed() ? 0 : lastError();
}

// Only the user may reach it: it takes the folder's access list. A name
// that is there (a link among them) is not opened.
ErrorCode createPrivateFile(Held folder, const std::string& name, Held& file) {
    const HANDLE made = ::CreateFileW(inFolder(folder, name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kNotIndexed, nullptr);
    if (made == INVALID_HANDLE_VALUE) return lastError();
    file = reinterpret_cast<Held>(made);
    return 0;
}

ErrorCode writePrivateFile(Held file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handleOf(file), bytes.data(), chunk, &written, nullptr)) {
            return lastError();
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

ErrorCode closePrivateFile(Held file) { return ::CloseHandle(handleOf(file)) ? 0 : lastError(); }

ErrorCode appendToFile(Held folder, const std::string& name, std::string_view bytes) {
    const HANDLE file =
        ::CreateFileW(inFolder(folder, name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | kNotIndexed | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    ErrorCode error = 0;
    while (error == 0 && !bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            error = lastError();
        } else {
            bytes.remove_prefix(written);
        }
    }
    if (!::CloseHandle(file) && error == 0) error = lastError();
    return error;
}

ErrorCode readSmallFile(Held folder, const std::string& name, std::size_t limit,
                        std::string& bytes) {
    const HANDLE file =
        ::CreateFileW(inFolder(folder, name).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    bytes.clear();
    ErrorCode error = 0;
    char buffer[4096];
    while (bytes.size() < limit) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - bytes.size()));
        if (!::ReadFile(file, buffer, want, &got, nullptr)) {
            error = lastError();
            break;
        }
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    return error;
}

ErrorCode backdate(Held folder, const std::string& name) {
    const HANDLE file =
        ::CreateFileW(inFolder(folder, name).c_str(), FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    // 1980-01-01 in 100 ns since 1601.
    constexpr std::uint64_t k1980 = 119600064000000000ULL;
    FILETIME written{static_cast<DWORD>(k1980), static_cast<DWORD>(k1980 >> 32)};
    const ErrorCode error = ::SetFileTime(file, nullptr, nullptr, &written) ? 0 : lastError();
    ::CloseHandle(file);
    return error;
}

// Held open sharing nothing but its deletion, so that the session can
// remove it by name while it holds it, and every other open fails with a
// sharing violation until the process ends. A look of lockIsFree() holds
// it for a moment, which a new session waits for.
ErrorCode takeLock(Held folder, bool wait, Held& lock) {
    const std::wstring name = inFolder(folder, lockName());
    for (int attempt = 0;; ++attempt) {
        const HANDLE made =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | kNotIndexed, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            lock = reinterpret_cast<Held>(made);
            return 0;
        }
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return lastError();
        if (!wait || attempt == 100) return kLockHeld;
        ::Sleep(10);
    }
}

ErrorCode lockIsFree(Held folder, bool& free) {
    const HANDLE opened =
        ::CreateFileW(inFolder(folder, lockName()).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    free = opened != INVALID_HANDLE_VALUE;
    if (free) {
        ::CloseHandle(opened);
        return 0;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? 0 : lastError();
}

void dropLock(Held lock) { ::CloseHandle(handleOf(lock)); }

const char* lockName() { return ".session"; }

// A drive's colon ends a folder too ("C:items.dat").
const char* nameSeparators() { return "\\/:"; }

// The environment.

bool environment(const char* name, std::string& value) {
    const std::wstring variable = wide(name);
    std::wstring buffer(256, L'\0');
    for (;;) {
        ::SetLastError(0);
        const DWORD length = ::GetEnvironmentVariableW(variable.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value.clear();
            return true;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            value = text::utf8FromWide(buffer);
            return true;
        }
        buffer.resize(length);
    }
}

std::string defaultEditor() { return "notepad.exe"; }

ErrorCode fullName(const std::string& name, std::string& full) {
    const std::wstring given = wide(name);
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(buffer.size()),
                                                buffer.data(), nullptr);
        if (length == 0) return lastError();
        if (length < buffer.size()) {
            buffer.resize(length);
            full = text::utf8FromWide(buffer);
            return 0;
        }
        buffer.resize(length);
    }
}

std::int64_t now() {
    FILETIME time{};
    ::GetSystemTimeAsFileTime(&time);
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    // 100 ns since 1601 to seconds since 1970.
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

std::string localTime(std::int64_t seconds) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!::FileTimeToSystemTime(&utc, &universal) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return std::to_string(seconds);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned{local.wYear},
                  unsigned{local.wMonth}, unsigned{local.wDay}, unsigned{local.wHour},
                  unsigned{local.wMinute});
    return text;
}

// Programs.

namespace {

// Ctrl+C and Ctrl+Break go to every program on the console: while the
// editor runs they are its own. Registered last, this handler is asked
// first; the console's closing goes on to the watch's.
BOOL WINAPI leaveTypedInterrupts(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

std::vector<std::wstring> split(const std::wstring& list, wchar_t separator) {
    std::vector<std::wstring> parts;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(separator, start), list.size());
        std::wstring part = list.substr(start, end - start);
        part.erase(std::remove(part.begin(), part.end(), L'"'), part.end());
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::wstring variable(const char* name) {
    std::string value;
    return environment(name, value) ? wide(value) : std::wstring();
}

bool isFile(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring systemFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const UINT length = get(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length > folder.size()) return {};
    folder.resize(length);
    return folder;
}

// The file `name` stands for, as a prompt finds a command: the name itself
// where it has an ending, and the name with each of PATHEXT's; in the
// folder it names, or else in each folder of PATH and then the system's
// own folders, but never in the current folder, where the data files are,
// so that a file there cannot pass for the editor.
ErrorCode findProgram(const std::wstring& name, std::wstring& found) {
    std::vector<std::wstring> endings = split(variable("PATHEXT"), L';');
    if (endings.empty()) endings = {L".COM", L".EXE", L".BAT", L".CMD"};
    const std::size_t baseStart = name.find_last_of(L"\\/:");
    const std::wstring base = baseStart == std::wstring::npos ? name : name.substr(baseStart + 1);
    std::vector<std::wstring> forms;
    if (base.find(L'.') != std::wstring::npos) forms.push_back(name);
    for (const std::wstring& ending : endings) forms.push_back(name + ending);

    std::vector<std::wstring> folders;
    if (baseStart != std::wstring::npos) {
        folders.push_back(L"");
    } else {
        folders = split(variable("PATH"), L';');
        folders.push_back(systemFolder(::GetSystemDirectoryW));
        folders.push_back(systemFolder(::GetWindowsDirectoryW));
    }
    for (std::wstring folder : folders) {
        if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        for (const std::wstring& form : forms) {
            const std::wstring candidate = folder + form;
            if (!isFile(candidate)) continue;
            std::wstring full(MAX_PATH + 1, L'\0');
            DWORD length = ::GetFullPathNameW(candidate.c_str(), static_cast<DWORD>(full.size()),
                                              full.data(), nullptr);
            if (length > full.size()) {
                full.resize(length);
                length = ::GetFullPathNameW(candidate.c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
            }
            if (length == 0 || length >= full.size()) return lastError();
            full.resize(length);
            found = std::move(full);
            return 0;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// Appends `word` as CommandLineToArgvW reads it back: as it is when it has
// none of `quoteFor`, else in quotes, a quote inside as \", and the
// backslashes before a quote doubled.
void appendWord(std::wstring& line, const std::wstring& word, const wchar_t* quoteFor) {
    if (!line.empty()) line += L' ';
    if (!word.empty() && word.find_first_of(quoteFor) == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < word.size() && word[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == word.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (word[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += word[i];
    }
    line += L'"';
}

bool isBatchFile(const std::wstring& program) {
    const std::wstring name = lower(program);
    return name.ends_with(L".cmd") || name.ends_with(L".bat");
}

}  // namespace

}  // namespace sys::detail::native

namespace sys::detail {

// A program's own words are quoted where they hold white space or a
// quote; for cmd, also where they hold what cmd reads between words (its
// list of characters that need quotes, and its redirections). Inside
// quotes cmd takes all of that as it is, but for '%', which it expands
// anywhere, and a quote, which would end the quoted part: a word with
// either is refused, as is a line break, which ends cmd's command.
ErrorCode editorCommandLine(const std::wstring& program, const std::vector<std::wstring>& args,
                            std::wstring& application, std::wstring& line) {
    line.clear();
    if (!native::isBatchFile(program)) {
        application = program;
        line = L'"' + program + L'"';
        for (const std::wstring& word : args) native::appendWord(line, word, L" \t\n\v\"");
        return 0;
    }
    const std::wstring system = native::systemFolder(::GetSystemDirectoryW);
    if (system.empty()) return native::lastError();
    application = system + L"\\cmd.exe";
    std::vector<const std::wstring*> words = {&program};
    for (const std::wstring& word : args) words.push_back(&word);
    std::wstring command;
    for (const std::wstring* word : words) {
        if (word->find_first_of(L"%\"\r\n") != std::wstring::npos) return kUnsafeForBatchFile;
        native::appendWord(command, *word, L" \t\v&()[]{}^=;!'+,`~<>|");
    }
    // /s: cmd takes off the first and the last quote and runs what is
    // between as it stands; /d: no AutoRun commands; /v:off: "!" is no
    // variable's mark.
    line = L"cmd.exe /d /v:off /s /c \"" + command + L"\"";
    return 0;
}

}  // namespace sys::detail

namespace sys::detail::native {

void holdInterrupts(bool held) {
    ::SetConsoleCtrlHandler(leaveTypedInterrupts, held ? TRUE : FALSE);
}

namespace {
// Starts `program` with `args`, as editorCommandLine() puts them, in a job
// object of its own where the system gives one, so that what it starts
// (cmd's programs, for a batch file) is ended with it. No handle is
// inherited: a console program takes the console itself as its standard
// streams, whatever the program's were redirected to.
ErrorCode startFound(const std::wstring& program, const std::vector<std::wstring>& args,
                     Process& process) {
    std::wstring application;
    std::wstring line;
    if (const ErrorCode error = editorCommandLine(program, args, application, line); error != 0)
        return error;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
        return lastError();
    }
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr && ::AssignProcessToJobObject(job, started.hProcess)) {
        process.job = reinterpret_cast<std::intptr_t>(job);
    } else if (job != nullptr) {
        ::CloseHandle(job);
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    process.id = static_cast<std::intptr_t>(started.dwProcessId);
    process.handle = reinterpret_cast<std::intptr_t>(started.hProcess);
    return 0;
}
}  // namespace

// The command's text split as a Windows program splits its own command
// line; the file goes after its words.
ErrorCode startEditor(const std::string& command, const std::string& file, Process& process) {
    // Blanks before the program would make an empty first word of it.
    std::wstring text = wide(command);
    text.erase(0, std::min(text.find_first_not_of(L" \t"), text.size()));
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(text.c_str(), &count);
    if (words == nullptr) return lastError();
    std::vector<std::wstring> args(words, words + count);
    ::LocalFree(words);
    if (args.empty() || args.front().empty()) return ERROR_FILE_NOT_FOUND;
    std::wstring program;
    if (const ErrorCode error = findProgram(args.front(), program); error != 0) return error;
    args.erase(args.begin());
    args.push_back(wide(file));
    return startFound(program, args, process);
}

ErrorCode startProgram(const std::string& program, const std::vector<std::string>& args,
                       Process& process) {
    std::vector<std::wstring> words;
    for (const std::string& arg : args) words.push_back(wide(arg));
    return startFound(wide(program), words, process);
}

Waited waitFor(Process& process, const InterruptWatch* watch, int milliseconds, EditorEnd& end) {
    const HANDLE event = stopEvent.load();
    const bool byEvent = watch != nullptr && event != nullptr;
    const HANDLE objects[] = {handleOf(process.handle), event};
    if (watch != nullptr && watch->signal() != 0) return Waited::stopped;
    const DWORD waited =
        ::WaitForMultipleObjects(byEvent ? 2 : 1, objects, FALSE,
                                 milliseconds == kForever ? INFINITE
                                                          : static_cast<DWORD>(milliseconds));
    if (waited == WAIT_TIMEOUT) return Waited::timedOut;
    if (waited == WAIT_OBJECT_0 + 1) return Waited::stopped;
    if (waited == WAIT_FAILED) {
        end.waitError = lastError();
        return Waited::ended;
    }
    DWORD status = 0;
    if (!::GetExitCodeProcess(objects[0], &status)) {
        end.waitError = lastError();
    } else {
        end.status = status;
    }
    return Waited::ended;
}

// A console that closes gives the program a few seconds: the editor is
// ended at once, with all that it started.
void endProcess(const Process& process, int) {
    if (process.job != -1 && ::TerminateJobObject(handleOf(process.job), 1)) return;
    ::TerminateProcess(handleOf(process.handle), 1);
}

// The job's handle goes without ending what is in it.
void closeProcess(Process& process) {
    if (process.handle != -1) ::CloseHandle(handleOf(process.handle));
    if (process.job != -1) ::CloseHandle(handleOf(process.job));
    process = {};
}

// The console.

unsigned consoleProcessCount() {
    DWORD processes[4];
    return static_cast<unsigned>(::GetConsoleProcessList(processes, 4));
}

bool streamsOnConsole() { return standardStreamsAreTerminal(); }

// A key pressed, not one let go of: the Enter that ended the last answer
// comes up after the program read it.
ErrorCode waitForKey() {
    const HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!::FlushConsoleInputBuffer(console)) return lastError();
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!::ReadConsoleInputW(console, &record, 1, &read)) return lastError();
        if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return 0;
    }
}

}  // namespace sys::detail::native

namespace sys::detail {

ErrorCode privateFolderSecurity(std::wstring& text) {
    native::UserAloneList list;
    SECURITY_DESCRIPTOR descriptor{};
    if (const ErrorCode error = native::userAloneDescriptor(list, descriptor); error != 0)
        return error;
    LPWSTR converted = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(&descriptor, SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION,
                                                                &converted, nullptr)) {
        return native::lastError();
    }
    text = converted;
    ::LocalFree(converted);
    return 0;
}

}  // namespace sys::detail

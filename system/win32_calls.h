// The Win32 functions that the Windows primitives (file_io_win32.cpp) call
// on files, in one table below the table of primitives (system_calls.h): a
// test puts any entry's place with one that fails as the function's
// documentation says it can fail, side effects included, and so tries the
// primitives' own handling of each failure, not only the rules above them.
// Windows only.
#pragma once

#include <windows.h>

namespace sys::detail::win32 {

struct Calls {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::SetFilePointerEx) SetFilePointerEx;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::ReplaceFileW) ReplaceFileW;
    decltype(&::MoveFileExW) MoveFileExW;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::SetFileAttributesW) SetFileAttributesW;
};

// The table in use: the system's own functions, unless a test put its own.
Calls& calls();
// The system's own functions.
const Calls& nativeCalls();

}  // namespace sys::detail::win32

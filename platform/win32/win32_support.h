// What the Win32 files share: the one way windows.h is included, and the
// conversions between the core's types and the API's.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace zunda::win32 {

inline HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
inline FileHandle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

inline FILETIME ToFiletime(FileTime time) {
    const auto bits = static_cast<std::uint64_t>(time);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(bits);
    ft.dwHighDateTime = static_cast<DWORD>(bits >> 32);
    return ft;
}

inline FileTime FromFiletime(const FILETIME& ft) {
    return static_cast<FileTime>(static_cast<std::uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

// The directory entry a search for the path finds first (a name names its
// own entry); false when there is none, the reason in GetLastError.
inline bool FindFirstEntry(const std::wstring& path, WIN32_FIND_DATAW& data) {
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

// The form in which a path goes to a file call: a full path behind "\\?\"
// ("\\?\UNC\" for a share), made full first when it is not, so that a
// reserved name (aux, com1.txt, nul.txt) is an ordinary file and 260 units
// are no limit. Paths already in that form or the device form "\\.\" stay
// as they are. "" (which names nothing, last error ERROR_INVALID_NAME) for a
// path that no call may see: one holding U+0000, which every call would take
// cut short, and one with a name that Windows cuts ("a.", "b "), which it
// would take for another.
std::wstring FileCallPath(const std::wstring& path);

// The error of a failed path call, in the reasons the path tests tell apart.
Error PathErrorOf(DWORD code);

// CreateFileW of the path in that form, for a file to read or write: a
// handle that is no disk file (a device, a pipe, the console) is closed again
// and never read or written; INVALID_HANDLE_VALUE then.
HANDLE OpenDiskFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// The shell takes no "\\?\" form: true when it takes this path for itself,
// not for a device or for a name cut short.
bool ShellTakesAsItIs(const std::wstring& path);

// Text in a code page; a character the code page lacks becomes its default
// replacement character, never a look-alike.
std::string ToCodePage(const std::wstring& text, UINT codePage);
std::wstring FromCodePage(const char* bytes, std::size_t size, UINT codePage);

}  // namespace zunda::win32

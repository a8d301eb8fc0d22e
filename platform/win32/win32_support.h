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

// Text in a code page; a character the code page lacks becomes its default
// replacement character, never a look-alike.
std::string ToCodePage(const std::wstring& text, UINT codePage);
std::wstring FromCodePage(const char* bytes, std::size_t size, UINT codePage);

}  // namespace zunda::win32

// Files as the Win32 tests look at them, through the API itself; their trees
// are the temporary trees of common/temp_tree.h.
#pragma once

#include <string>

#include "common/temp_tree.h"
#include "platform/win32/win32_support.h"

namespace zunda::win32_test {

// The bytes of a file, or "<missing>" when it cannot be read.
inline std::string FileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace zunda::win32_test

// Changes to the tree beside the copy: new directories, moves that never
// replace, and the shell's deletion into the recycle bin or for good.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include <vector>

namespace zunda {

namespace {

// The shell's path list: one path and the zeros that close the list, in a
// zeroed buffer of this many units.
constexpr std::size_t kPathListUnits = 1025;

}  // namespace

bool Win32Platform::MakeDirectory(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

bool Win32Platform::MoveEntry(const std::wstring& from, const std::wstring& to) {
    return MoveFileW(from.c_str(), to.c_str()) != 0;
}

bool Win32Platform::RemoveEntry(const std::wstring& fullPath, Removal removal) {
    // The shell takes no path of MAX_PATH units or more; Wine's copies such a
    // path into a MAX_PATH buffer on its stack and crashes.
    if (fullPath.size() >= MAX_PATH) return false;
    std::vector<wchar_t> list(kPathListUnits, L'\0');
    fullPath.copy(list.data(), fullPath.size());

    SHFILEOPSTRUCTW operation;
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.data();
    operation.pTo = nullptr;
    // Silent, no questions, and into the recycle bin unless for good.
    FILEOP_FLAGS flags = FOF_SILENT | FOF_NOCONFIRMATION;
    if (removal == Removal::ToTrash) flags |= FOF_ALLOWUNDO;
    operation.fFlags = flags;
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    return SHFileOperationW(&operation) == 0;
}

}  // namespace zunda

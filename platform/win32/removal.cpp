// The removal of an entry of a held target directory: into the recycle bin
// through the shell, or for good by the entries' own handles, a link removed
// itself and never followed.
#include "platform/win32/target_tree.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include <vector>

namespace zunda {

using namespace win32;

namespace {

// The shell's path list: one path and the zeros that close the list, in a
// zeroed buffer of this many units.
constexpr std::size_t kPathListUnits = 1025;

// Removes the open entry; a read-only one is made writable first.
DWORD DeleteOpenEntry(HANDLE handle, DWORD attributes) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) return 0;
    const DWORD error = GetLastError();
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return error;
    FILE_BASIC_INFO basic{};
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return error;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) ? 0 : GetLastError();
}

// The names in the open directory, listed through its own handle (a second
// open would meet the delete access this one holds); false when the listing
// failed.
bool NamesIn(HANDLE directory, std::vector<std::wstring>& names) {
    // Aligned for the records the listing writes into it.
    std::vector<LONGLONG> buffer(1024);
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory, kind, buffer.data(), size)) {
        kind = FileFullDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Removes the entry at path when its handle is at the expected place: a
// directory with everything in it, a link itself. Anything that is not
// where its name puts it (what a link shows, where Wine opens that) stops
// the removal. 0 or the first error.
DWORD DeleteTree(const std::wstring& path, const Place& expected) {
    HANDLE handle =
        CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    Place place;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD result = 0;
    if (!PlaceOf(handle, place) || !GetFileInformationByHandle(handle, &info)) {
        result = GetLastError();
    } else if (!(place == expected)) {
        result = ERROR_CANT_RESOLVE_FILENAME;
    }
    const bool walk = result == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (walk) {
        std::vector<std::wstring> names;
        if (!NamesIn(handle, names)) result = ERROR_READ_FAULT;
        for (std::size_t i = 0; result == 0 && i < names.size(); ++i) {
            result = DeleteTree(path + L"\\" + names[i], PlaceIn(expected, names[i]));
        }
    }
    if (result == 0) result = DeleteOpenEntry(handle, info.dwFileAttributes);
    CloseHandle(handle);
    return result;
}

bool ShellRecycle(const std::wstring& fullPath) {
    // The shell takes no path of MAX_PATH units or more; Wine's copies such a
    // path into a MAX_PATH buffer on its stack and crashes.
    if (fullPath.size() >= MAX_PATH) return false;
    // Nor can it take a reserved name (aux, com1.txt) as a file.
    if (!ShellTakesAsItIs(fullPath)) return false;
    std::vector<wchar_t> list(kPathListUnits, L'\0');
    fullPath.copy(list.data(), fullPath.size());

    SHFILEOPSTRUCTW operation;
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.data();
    operation.pTo = nullptr;
    // Silent, no questions, into the recycle bin.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO;
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    return SHFileOperationW(&operation) == 0;
}

}  // namespace

Error Win32Platform::RemoveEntry(TargetDirectory& dirHeld, const std::wstring& name, Removal removal) {
    Win32TargetDirectory& dir = Held(dirHeld);
    if (!TakesName(name)) return Error::NotFound;
    if (!dir.StillInPlace()) return Error::Moved;
    if (removal == Removal::ForGood) {
        const DWORD error = DeleteTree(dir.CallPathOf(name), PlaceIn(dir.place(), name));
        return error == ERROR_CANT_RESOLVE_FILENAME ? Error::Moved : TreeErrorOf(error);
    }
    // The shell follows a link (Wine's moves what the link shows into the
    // recycle bin): only an entry that is where its name puts it goes there.
    Error error = Error::None;
    HANDLE entry = OpenEntryItself(dir, name, FILE_READ_ATTRIBUTES, error);
    if (entry == INVALID_HANDLE_VALUE) return error;
    BY_HANDLE_FILE_INFORMATION info;
    const bool link =
        !GetFileInformationByHandle(entry, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(entry);
    if (link) return Error::Moved;
    const std::wstring full = dir.CallPathOf(name);
    const std::wstring shown = full.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? L"\\\\" + full.substr(8) : full.substr(4);
    return ShellRecycle(shown) ? Error::None : Error::AccessDenied;
}

}  // namespace zunda

// Changes to the tree beside the copy: new directories, moves that never
// replace, the shell's deletion into the recycle bin, and deletions for good
// through the long-path calls, which never follow a link.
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

// The longest path the long-path calls take, in UTF-16 units.
constexpr DWORD kLongestPath = 32767;

DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

std::wstring Joined(const std::wstring& directory, const std::wstring& name) {
    return directory.empty() || directory.back() == L'\\' ? directory + name : directory + L"\\" + name;
}

// Where an open entry really is: its volume, and its path on the volume.
struct Place {
    DWORD volume = 0;
    std::wstring path;
    bool operator==(const Place& o) const {
        return volume == o.volume && CompareStringOrdinal(path.data(), static_cast<int>(path.size()), o.path.data(),
                                                          static_cast<int>(o.path.size()), TRUE) == CSTR_EQUAL;
    }
};

// GetFinalPathNameByHandleW would do, but Wine's gives up on long paths.
bool PlaceOf(HANDLE handle, Place& place) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    place.volume = info.dwVolumeSerialNumber;
    // Aligned for the record; first room for a short path, then for any.
    std::vector<DWORD> buffer(256);
    while (true) {
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), size)) break;
        if (GetLastError() != ERROR_MORE_DATA || buffer.size() > kLongestPath) return false;
        buffer.resize(kLongestPath + 8);
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    place.path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return true;
}

// An entry opened as itself, a link as the link where the system allows it;
// or, not as itself, what it shows.
HANDLE OpenEntry(const std::wstring& path, DWORD access, bool itself) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// 0 when the handle is the entry named in its directory; else it is what a
// link shows (Wine opens that even when asked for the link itself).
DWORD CheckIsEntry(HANDLE handle, const Place& expected) {
    Place place;
    if (!PlaceOf(handle, place)) return LastErrorOr(ERROR_ACCESS_DENIED);
    return place == expected ? 0 : kLinkFollowed;
}

// Where the entry at path is when it is no link: where its directory really
// is, and its name.
bool ExpectedPlace(const std::wstring& path, Place& place) {
    const std::size_t at = path.rfind(L'\\');
    if (at == std::wstring::npos) return false;
    HANDLE parent = OpenEntry(path.substr(0, at + 1), FILE_READ_ATTRIBUTES, false);
    if (parent == INVALID_HANDLE_VALUE) return false;
    const bool known = PlaceOf(parent, place);
    CloseHandle(parent);
    place.path = Joined(place.path, path.substr(at + 1));
    return known;
}

// Deletes the open entry; a read-only one is made writable first, as its
// deletion for good asks.
DWORD DeleteOpenEntry(HANDLE handle, DWORD attributes) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) return 0;
    const DWORD error = GetLastError();
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return error;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        (attributes & ~FILE_ATTRIBUTE_READONLY) ? (attributes & ~FILE_ATTRIBUTE_READONLY) : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return error;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) ? 0 : GetLastError();
}

// The names in the open directory, listed through its own handle; false
// when the listing failed.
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

// Deletes the entry at path (in the "\\?\" form), a directory with
// everything in it, when it is the entry at the expected place; a link is
// never followed. 0 or the first error.
DWORD DeleteEntry(const std::wstring& path, const Place& expected) {
    HANDLE handle = OpenEntry(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, true);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD result = CheckIsEntry(handle, expected);
    BY_HANDLE_FILE_INFORMATION info;
    if (result == 0 && !GetFileInformationByHandle(handle, &info)) result = GetLastError();
    const bool walk = result == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (walk) {
        std::vector<std::wstring> names;
        if (!NamesIn(handle, names)) result = LastErrorOr(ERROR_READ_FAULT);
        Place inner = expected;
        for (std::size_t i = 0; result == 0 && i < names.size(); ++i) {
            inner.path = Joined(expected.path, names[i]);
            result = DeleteEntry(Joined(path, names[i]), inner);
        }
    }
    if (result == 0) result = DeleteOpenEntry(handle, info.dwFileAttributes);
    CloseHandle(handle);
    return result;
}

DWORD DeleteForGood(const std::wstring& path) {
    Place expected;
    if (!ExpectedPlace(path, expected)) return LastErrorOr(ERROR_PATH_NOT_FOUND);
    return DeleteEntry(path, expected);
}

}  // namespace

namespace win32 {

DWORD CheckNamesItself(const std::wstring& path) {
    Place expected;
    if (!ExpectedPlace(path, expected)) return LastErrorOr(ERROR_PATH_NOT_FOUND);
    HANDLE handle = OpenEntry(path, FILE_READ_ATTRIBUTES, true);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    const DWORD result = CheckIsEntry(handle, expected);
    CloseHandle(handle);
    return result;
}

}  // namespace win32

bool Win32Platform::MakeDirectory(const std::wstring& path) {
    const std::wstring target = FileCallPath(path);
    return !target.empty() && CreateDirectoryW(target.c_str(), nullptr) != 0;
}

bool Win32Platform::MoveEntry(const std::wstring& from, const std::wstring& to) {
    const std::wstring source = FileCallPath(from), target = FileCallPath(to);
    return !source.empty() && !target.empty() && MoveFileW(source.c_str(), target.c_str()) != 0;
}

bool Win32Platform::RemoveEntry(const std::wstring& fullPath, Removal removal) {
    const std::wstring path = FileCallPath(fullPath);
    if (path.empty()) return false;
    if (removal == Removal::ForGood) return DeleteForGood(path) == 0;
    // The shell takes no path of MAX_PATH units or more; Wine's copies such a
    // path into a MAX_PATH buffer on its stack and crashes.
    if (fullPath.size() >= MAX_PATH) return false;
    // Nor can it take a reserved name as a file, and it follows a link: Wine's
    // moves what the link shows into the recycle bin.
    if (!ShellTakesAsItIs(fullPath) || CheckNamesItself(path) != 0) return false;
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

}  // namespace zunda

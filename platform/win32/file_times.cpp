// Last-write times, the packed two-second local form that file ages and
// copied stamps share, the stamp a copy is given and its confirmation.
#include "platform/win32/target_tree.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

namespace {

bool NotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH;
}

// The time of the directory entry, which a file held open without sharing
// still has.
Error EntryTime(const std::wstring& path, FileTime& time) {
    WIN32_FIND_DATAW data;
    if (!FindFirstEntry(path, data)) return PathErrorOf(GetLastError());
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Error::NotFile;
    time = FromFiletime(data.ftLastWriteTime);
    return Error::None;
}

// A link's attributes and time are its own; its target's need an open that
// follows it.
Error LinkTargetTime(const std::wstring& path, FileTime& time) {
    HANDLE file =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PathErrorOf(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!read) return PathErrorOf(code);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Error::NotFile;
    time = FromFiletime(info.ftLastWriteTime);
    return Error::None;
}

bool ToDosForm(FileTime time, WORD& date, WORD& dosTime) {
    const FILETIME utc = ToFiletime(time);
    FILETIME local;
    SYSTEMTIME fields;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields)) return false;
    // Wine packs 2108 and later with the year wrapped round to 1980.
    if (fields.wYear < 1980 || fields.wYear > 2107) return false;
    return FileTimeToDosDateTime(&local, &date, &dosTime) != 0;
}

}  // namespace

Error Win32Platform::GetLastWriteTime(const std::wstring& given, FileTime& time) {
    const std::wstring path = FileCallPath(given);
    if (path.empty()) return Error::InvalidName;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (NotThere(code)) return PathErrorOf(code);
        return EntryTime(path, time);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return LinkTargetTime(path, time);
    // A directory has no file age.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Error::NotFile;
    time = FromFiletime(data.ftLastWriteTime);
    return Error::None;
}

bool Win32Platform::PackFileAge(FileTime time, std::uint32_t& packed) {
    WORD date = 0;
    WORD dosTime = 0;
    if (!ToDosForm(time, date, dosTime)) return false;
    packed = static_cast<std::uint32_t>(date) << 16 | dosTime;
    return true;
}

bool Win32Platform::TwoSecondStamp(FileTime time, FileTime& stamped) {
    WORD date = 0;
    WORD dosTime = 0;
    if (!ToDosForm(time, date, dosTime)) return false;
    FILETIME local;
    FILETIME utc;
    if (!DosDateTimeToFileTime(date, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
    stamped = FromFiletime(utc);
    return true;
}

namespace {

// Both times given as values: exfat-fuse under Wine takes an access time
// left unchanged as "now" for the last-write time too. The access time is
// that of the copy, as it would be without a stamp.
bool StampFile(HANDLE file, FileTime time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const FILETIME lastWrite = ToFiletime(time);
    return SetFileTime(file, nullptr, &now, &lastWrite) != 0;
}

// Whether the entry itself (a link as the link) has the time.
bool EntryHasTime(Win32TargetDirectory& dir, const std::wstring& name, FileTime time) {
    Error error = Error::None;
    HANDLE entry = OpenEntryItself(dir, name, FILE_READ_ATTRIBUTES, error);
    if (entry == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool holds = GetFileInformationByHandle(entry, &info) && FromFiletime(info.ftLastWriteTime) == time;
    CloseHandle(entry);
    return holds;
}

}  // namespace

Error Win32Platform::SetTime(FileHandle file, FileTime time) {
    return StampFile(ToHandle(file), time) ? Error::None : TreeErrorOf(GetLastError());
}

Error Win32Platform::ConfirmTime(TargetDirectory& held, const std::wstring& name, FileTime time, bool) {
    Win32TargetDirectory& dir = Held(held);
    if (EntryHasTime(dir, name, time)) return Error::None;
    Error error = Error::None;
    HANDLE entry = OpenEntryItself(dir, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, error);
    if (entry == INVALID_HANDLE_VALUE) return error == Error::None ? Error::Other : error;
    const bool set = StampFile(entry, time);
    const Error why = set ? Error::None : TreeErrorOf(GetLastError());
    CloseHandle(entry);
    if (!set) return why == Error::None ? Error::Other : why;
    // A file system that keeps a time of its own whatever it is told.
    return EntryHasTime(dir, name, time) ? Error::None : Error::Unsupported;
}

}  // namespace zunda

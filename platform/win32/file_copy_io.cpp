// What a copy does with files: the source opened for reading, a hidden temp
// file beside the target, block reads and writes, the stamp and attributes,
// and the temp file put in the target's place.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

namespace {

// Attributes that SetFileAttributesW takes; the rest describe the entry.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr std::size_t kMaxName = 255;

// One call moves at most this much; the callers' blocks are far smaller.
constexpr DWORD kMaxTransfer = 0x40000000;

std::wstring HashName(const std::wstring& name) {
    std::uint32_t hash = 2166136261u;  // FNV-1a over the UTF-16 units
    for (wchar_t c : name) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 16777619u;
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring hex(8, L'0');
    for (int i = 7; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = kHex[hash & 15];
    return hex;
}

}  // namespace

std::wstring TempNameBeside(const std::wstring& target) {
    const std::size_t at = target.find_last_of(L"\\/:");
    const std::wstring prefix = at == std::wstring::npos ? std::wstring() : target.substr(0, at + 1);
    const std::wstring name = at == std::wstring::npos ? target : target.substr(at + 1);
    std::wstring temp = L"~" + name + L".zunda-tmp";
    // A long name would not fit a component, or push a path that fits
    // MAX_PATH beyond it.
    const bool tooLong =
        temp.size() > kMaxName || (target.size() < MAX_PATH && prefix.size() + temp.size() >= MAX_PATH);
    if (tooLong) temp = L"~" + HashName(name) + L".zunda-tmp";
    return prefix + temp;
}

int Win32Platform::SetArchiveOnly(const std::wstring& given) {
    const std::wstring path = FileCallPath(given);
    // What a link shows is never made writable; the copy replaces the link
    // itself, and a deletion leaves it.
    if (!path.empty() && CheckNamesItself(path) == kLinkFollowed) return 0;
    if (!path.empty() && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE)) return 0;
    return static_cast<int>(GetLastError());
}

FileHandle Win32Platform::OpenForRead(const std::wstring& path, SourceInfo& info) {
    HANDLE file =
        OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    FILETIME lastWrite;
    info.haveTime = GetFileTime(file, nullptr, nullptr, &lastWrite) != 0;
    info.lastWrite = info.haveTime ? FromFiletime(lastWrite) : 0;
    LARGE_INTEGER size;
    info.size = GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return FromHandle(file);
}

FileHandle Win32Platform::CreateTempBeside(const std::wstring& target, std::wstring& tempPath) {
    tempPath = TempNameBeside(target);
    const std::wstring temp = FileCallPath(tempPath);
    if (temp.empty()) return kNoFile;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE file = OpenDiskFile(temp, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN);
        if (file != INVALID_HANDLE_VALUE) return FromHandle(file);
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        // A leftover of a run that was killed; it may carry read-only.
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp.c_str());
    }
    return kNoFile;
}

bool Win32Platform::Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) {
    DWORD count = 0;
    const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    const bool ok = ReadFile(ToHandle(file), buffer, chunk, &count, nullptr) != 0;
    got = count;
    return ok;
}

bool Win32Platform::Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) {
    DWORD count = 0;
    const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    const bool ok = WriteFile(ToHandle(file), buffer, chunk, &count, nullptr) != 0;
    written = count;
    return ok;
}

bool Win32Platform::SetTime(FileHandle file, FileTime time) {
    const FILETIME lastWrite = ToFiletime(time);
    return SetFileTime(ToHandle(file), nullptr, nullptr, &lastWrite) != 0;
}

bool Win32Platform::CopyAttributes(const std::wstring& source, FileHandle sourceFile, FileHandle targetFile,
                                   const std::wstring& targetPath) {
    (void)targetFile;  // the target is open with sharing; setting by name is fine
    const std::wstring from = FileCallPath(source), to = FileCallPath(targetPath);
    if (from.empty() || to.empty()) return false;
    DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // The name of a link gives the link's attributes; the open source is its target.
    BY_HANDLE_FILE_INFORMATION info;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && sourceFile != kNoFile &&
        GetFileInformationByHandle(ToHandle(sourceFile), &info)) {
        attributes = info.dwFileAttributes;
    }
    attributes &= kSettable;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(to.c_str(), attributes) != 0;
}

bool Win32Platform::Close(FileHandle file) { return CloseHandle(ToHandle(file)) != 0; }

bool Win32Platform::PutInPlace(const std::wstring& file, const std::wstring& target) {
    const std::wstring from = FileCallPath(file), to = FileCallPath(target);
    return !from.empty() && !to.empty() && MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32Platform::RemoveFile(const std::wstring& given) {
    const std::wstring path = FileCallPath(given);
    if (path.empty()) return false;
    if (DeleteFileW(path.c_str())) return true;
    // A temp file that already took a read-only source's attributes.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(path.c_str()) != 0;
}

}  // namespace zunda

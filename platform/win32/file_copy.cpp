// The files of a copy: the source opened for reading, block reads and
// writes, the close that tells whether the data got out, and the attributes
// the copy carries over.
#include "platform/win32/target_tree.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

namespace {

// Attributes that SetFileAttributesW takes; the rest describe the entry.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// One call moves at most this much; the callers' blocks are far smaller.
constexpr DWORD kMaxTransfer = 0x40000000;

// The error of the call that just failed.
Error LastError() {
    const Error error = TreeErrorOf(GetLastError());
    return error == Error::None ? Error::Other : error;
}

}  // namespace

Error Win32Platform::OpenForRead(const std::wstring& path, FileHandle& opened, SourceInfo& info) {
    HANDLE file =
        OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    opened = FromHandle(file);
    // The open source is what a link at its name shows: its time, size and
    // attributes in one look.
    BY_HANDLE_FILE_INFORMATION about;
    if (GetFileInformationByHandle(file, &about)) {
        info.haveTime = true;
        info.lastWrite = FromFiletime(about.ftLastWriteTime);
        info.size = static_cast<std::uint64_t>(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
        info.attributes = about.dwFileAttributes;
        info.haveAttributes = true;
        return Error::None;
    }
    FILETIME lastWrite;
    info.haveTime = GetFileTime(file, nullptr, nullptr, &lastWrite) != 0;
    info.lastWrite = info.haveTime ? FromFiletime(lastWrite) : 0;
    LARGE_INTEGER size;
    info.size = GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    const std::wstring from = FileCallPath(path);
    const DWORD attributes = from.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(from.c_str());
    info.haveAttributes = attributes != INVALID_FILE_ATTRIBUTES;
    info.attributes = info.haveAttributes ? attributes : 0;
    return Error::None;
}

Error Win32Platform::Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) {
    DWORD count = 0;
    const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    const bool ok = ReadFile(ToHandle(file), buffer, chunk, &count, nullptr) != 0;
    got = count;
    return ok ? Error::None : LastError();
}

Error Win32Platform::Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) {
    DWORD count = 0;
    const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
    const bool ok = WriteFile(ToHandle(file), buffer, chunk, &count, nullptr) != 0;
    written = count;
    return ok ? Error::None : LastError();
}

Error Win32Platform::CopyAttributes(const SourceInfo& source, FileHandle targetFile) {
    if (!source.haveAttributes) return Error::Other;
    const DWORD attributes = source.attributes & kSettable;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(ToHandle(targetFile), FileBasicInfo, &basic, sizeof basic) ? Error::None
                                                                                                 : LastError();
}

Error Win32Platform::Close(FileHandle file) { return CloseHandle(ToHandle(file)) ? Error::None : Error::WriteFailed; }

}  // namespace zunda

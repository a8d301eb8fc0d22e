// List files and the report file: read a block at a time, written whole,
// in the ANSI code page.
#include "platform/paths.h"
#include "platform/win32/target_tree.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

namespace {

class Win32TextFile : public TextFile {
public:
    explicit Win32TextFile(HANDLE file) : file_(file) {}
    ~Win32TextFile() override { CloseHandle(file_); }
    Win32TextFile(const Win32TextFile&) = delete;
    Win32TextFile& operator=(const Win32TextFile&) = delete;
    Error Read(char* buffer, std::size_t size, std::size_t& got) override {
        const DWORD want = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
        DWORD read = 0;
        const bool ok = ReadFile(file_, buffer, want, &read, nullptr) != 0;
        got = ok ? read : 0;
        return ok ? Error::None : PathErrorOf(GetLastError());
    }

private:
    HANDLE file_;
};

}  // namespace

namespace {

// OpenDiskFile's failure: a handle that was no disk file is no file.
Error OpenError() {
    const DWORD code = GetLastError();
    return code == ERROR_INVALID_HANDLE ? Error::NotFile : PathErrorOf(code);
}

bool WriteWhole(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written != chunk) return false;
        done += written;
    }
    return true;
}

// The bytes as the whole of the file at path, written into a new file beside
// it that takes its name by its own handle once complete: a disk that fills
// up leaves the old text whole, never part of the new. The new file goes
// with its handle until then, so nothing of it is left where that fails.
Error ReplaceWhole(const std::wstring& path, const std::string& bytes) {
    const std::wstring callPath = FileCallPath(path);
    const std::size_t cut = callPath.find_last_of(L'\\');
    if (callPath.empty() || cut == std::wstring::npos) return Error::InvalidName;
    const std::wstring dir = callPath.substr(0, cut + 1);
    const std::wstring name = callPath.substr(cut + 1);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = dir + TemporaryName(name, RandomBits(), WindowsStyle());
        file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return PathErrorOf(error);
        }
    }
    if (file == INVALID_HANDLE_VALUE) return Error::Exists;
    const bool placed =
        Dispose(file, true) && WriteWhole(file, bytes) && Dispose(file, false) && RenameOpenEntry(file, callPath, true);
    if (placed) return CloseHandle(file) ? Error::None : Error::WriteFailed;
    // Where the file system would not have it go with its handle, by name.
    const bool gone = Dispose(file, true);
    CloseHandle(file);
    if (!gone) DeleteFileW(temp.c_str());
    return Error::WriteFailed;
}

}  // namespace

Error Win32Platform::OpenTextFile(const std::wstring& path, std::unique_ptr<TextFile>& file) {
    HANDLE handle = OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return OpenError();
    file = std::make_unique<Win32TextFile>(handle);
    return Error::None;
}

std::wstring Win32Platform::DecodeText(const std::string& bytes) {
    return FromCodePage(bytes.data(), bytes.size(), CP_ACP);
}

Error Win32Platform::WriteTextFile(const std::wstring& path, const std::wstring& text) {
    const std::string bytes = ToCodePage(text, CP_ACP);
    // Only a file that may be written is replaced; others may read it
    // meanwhile but not write it.
    HANDLE file = OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) return OpenError();
    const bool exists = file != INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    const bool plain = !exists || (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
                                   !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
    if (exists) CloseHandle(file);
    if (plain) {
        const Error replaced = ReplaceWhole(path, bytes);
        if (replaced != Error::AccessDenied || !exists) return replaced;
    }
    // A link, a file with other names, and one in a folder that takes no new
    // name are written where they are.
    file = OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return OpenError();
    const bool ok = WriteWhole(file, bytes);
    return CloseHandle(file) && ok ? Error::None : Error::WriteFailed;
}

}  // namespace zunda

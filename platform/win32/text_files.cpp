// List files and the report file: read a block at a time, written whole,
// in the ANSI code page.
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
    // Others may read the file meanwhile but not write it.
    HANDLE file = OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return OpenError();
    const std::string bytes = ToCodePage(text, CP_ACP);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    return CloseHandle(file) && ok ? Error::None : Error::WriteFailed;
}

}  // namespace zunda

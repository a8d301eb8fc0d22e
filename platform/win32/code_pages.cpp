// Text in code pages: the console's and the ANSI one for standard output
// and input, the ANSI one for list files and the report file.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda::win32 {

namespace {

// UTF-7 and UTF-8 take neither flags nor a default character.
bool IsUtf(UINT codePage) { return codePage == CP_UTF7 || codePage == CP_UTF8; }

}  // namespace

// Converts in two calls: the first, given no buffer, returns the byte count, the second fills a
// string of that size. The length is passed explicitly, so a NUL inside the text is converted like
// any other character and no terminator is added. An empty result means empty text or a failed
// conversion.
std::string ToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    // Best-fit mapping would turn a missing character into a look-alike.
    DWORD flags = IsUtf(codePage) ? 0 : WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    // Some code pages refuse the flag outright; they are asked again without it. The flags that
    // worked are kept for the second call, so its output fits the size measured here.
    if (size == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    }
    if (size <= 0) return std::string();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring FromCodePage(const char* bytes, std::size_t size, UINT codePage) {
    // The system call treats a length of zero as an error, so empty input is answered here.
    if (size == 0) return std::wstring();
    const int length = static_cast<int>(size);
    const int count = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, length, text.data(), count);
    return text;
}

}  // namespace zunda::win32

namespace zunda {

using namespace win32;

namespace {

// Owns the handle and closes it once; a copy would close it a second time, hence no copying.
class Win32TextFile : public TextFile {
public:
    explicit Win32TextFile(HANDLE file) : file_(file) {}
    ~Win32TextFile() override { CloseHandle(file_); }
    Win32TextFile(const Win32TextFile&) = delete;
    Win32TextFile& operator=(const Win32TextFile&) = delete;
    bool Read(char* buffer, std::size_t size, std::size_t& got) override {
        // One call reads at most 1 MiB: asked for 3 MiB, it gives 1 MiB or less. A short count is
        // therefore not the end of the file; true with got at 0 is.
        const DWORD want = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
        DWORD read = 0;
        const bool ok = ReadFile(file_, buffer, want, &read, nullptr) != 0;
        got = ok ? read : 0;
        return ok;
    }

private:
    HANDLE file_;
};

}  // namespace

std::unique_ptr<TextFile> Win32Platform::OpenTextFile(const std::wstring& path) {
    HANDLE file = OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32TextFile>(file);
}

std::wstring Win32Platform::DecodeText(const std::string& bytes) {
    return FromCodePage(bytes.data(), bytes.size(), CP_ACP);
}

bool Win32Platform::WriteTextFile(const std::wstring& path, const std::wstring& text) {
    // Others may read the file meanwhile but not write it.
    HANDLE file = OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string bytes = ToCodePage(text, CP_ACP);
    std::size_t done = 0;
    bool ok = true;
    // 2.5 MiB goes out as 1, 1 and 0.5 MiB. A chunk written only in part counts as failure and
    // ends the loop.
    while (ok && done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    // The close comes first so that it also runs after a failed write.
    return CloseHandle(file) && ok;
}

}  // namespace zunda

// Text in code pages: the console's and the ANSI one for standard output
// and input, the ANSI one for list files and the report file
// (text_files.cpp).
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda::win32 {

namespace {

// UTF-7 and UTF-8 take neither flags nor a default character.
bool IsUtf(UINT codePage) { return codePage == CP_UTF7 || codePage == CP_UTF8; }

}  // namespace

std::string ToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    // Best-fit mapping would turn a missing character into a look-alike.
    DWORD flags = IsUtf(codePage) ? 0 : WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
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
    if (size == 0) return std::wstring();
    const int length = static_cast<int>(size);
    const int count = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, length, text.data(), count);
    return text;
}

}  // namespace zunda::win32

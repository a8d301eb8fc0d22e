// The console and the process: text out in the code page of the output,
// colours, input lines, and what the process knows of itself.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

Win32Platform::Win32Platform() : console_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

Win32Platform::~Win32Platform() { FlushOut(); }

Platform& SystemPlatform() {
    static Win32Platform platform;
    return platform;
}

const PathStyle& Win32Platform::Style() const { return WindowsStyle(); }

namespace {

constexpr std::size_t kOutBufferLimit = 64 * 1024;

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

bool WriteAll(HANDLE handle, const char* bytes, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

// A console hands out its characters as they were typed; no code page
// stands between them and the line.
bool ReadConsoleLine(HANDLE input, std::wstring& line) {
    bool any = false;
    while (true) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0) return any;
        any = true;
        if (c == L'\n') return true;
        line += c;
    }
}

// A file or pipe is read a byte at a time so that nothing after the line
// is taken from a later reader.
bool ReadByteLine(HANDLE input, std::string& bytes) {
    bool any = false;
    while (true) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) return any;
        any = true;
        if (c == '\n') return true;
        bytes += c;
    }
}

}  // namespace

void Win32Platform::WriteOut(const std::wstring& text) {
    HANDLE out = static_cast<HANDLE>(console_);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
    // A file or pipe gets the stream in few writes: it is flushed before
    // every read of input, every pause, every colour change and at the end.
    if (outIsConsole_ < 0) outIsConsole_ = IsConsole(out) ? 1 : 0;
    outBuffer_ += text;
    if (outIsConsole_ == 1 || outBuffer_.size() >= kOutBufferLimit) FlushOut();
}

void Win32Platform::FlushOut() {
    HANDLE out = static_cast<HANDLE>(console_);
    if (outBuffer_.empty() || out == nullptr || out == INVALID_HANDLE_VALUE) return;
    // The console shows its output code page; a file or pipe gets the ANSI one.
    const UINT codePage = outIsConsole_ == 1 ? GetConsoleOutputCP() : GetACP();
    const std::string bytes = ToCodePage(outBuffer_, codePage);
    outBuffer_.clear();
    WriteAll(out, bytes.data(), bytes.size());
}

void Win32Platform::SetColour(TextColour colour) {
    FlushOut();
    // The colours are numbered as the console's attributes.
    SetConsoleTextAttribute(static_cast<HANDLE>(console_), static_cast<WORD>(colour));
}

bool Win32Platform::ReadInputLine(std::wstring& line) {
    // The question stands before the answer is awaited.
    FlushOut();
    line.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    bool read = false;
    if (IsConsole(input)) {
        read = ReadConsoleLine(input, line);
        // Ctrl-Z at the start of a console line ends the input, as ReadFile has it.
        if (read && !line.empty() && line[0] == L'\x1a') {
            line.clear();
            return false;
        }
    } else {
        std::string bytes;
        read = ReadByteLine(input, bytes);
        line = FromCodePage(bytes.data(), bytes.size(), GetACP());
    }
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return read;
}

void Win32Platform::ReleaseConsole() {
    FlushOut();
    FreeConsole();
}

RawCommandLine Win32Platform::CommandLine() {
    RawCommandLine raw;
    raw.isText = true;
    const wchar_t* text = GetCommandLineW();
    if (text != nullptr) raw.text = text;
    return raw;
}

std::wstring Win32Platform::ExecutablePath() {
    // The path may be longer than MAX_PATH; a full buffer means it was cut.
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 0x10000) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::wstring();
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::wstring();
}

bool Win32Platform::DebuggerPresent() { return IsDebuggerPresent() != 0; }

void Win32Platform::Pause(unsigned milliseconds) {
    FlushOut();
    ::Sleep(milliseconds);
}

LocalDateTime Win32Platform::Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::wstring Win32Platform::ThousandsSeparator() {
    const int size = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, nullptr, 0);
    if (size <= 1) return std::wstring();
    std::wstring separator(static_cast<std::size_t>(size), L'\0');
    const int got = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator.data(), size);
    separator.resize(got > 0 ? static_cast<std::size_t>(got - 1) : 0);
    return separator;
}

}  // namespace zunda

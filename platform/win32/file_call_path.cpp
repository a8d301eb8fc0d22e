// How a path of the core reaches the file calls: full, behind "\\?\", and
// never when the calls would take it for another path.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// "\\?\..." and "\\.\...": already in the system's own form.
bool IsSystemForm(const std::wstring& path) { return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\"); }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// GetFullPathNameW as it is.
std::wstring SystemFullPath(const std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
        if (length == 0) return std::wstring();
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        // Too small: length is the size needed, its NUL included.
        buffer.resize(length);
    }
}

// Where the names of a full path begin: after "C:\" or "\\server\share\";
// npos when the path is not full.
std::size_t NamesStart(const std::wstring& path) {
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') return 3;
    if (!StartsWith(path, L"\\\\") || IsSystemForm(path)) return std::wstring::npos;
    const std::size_t share = path.find(L'\\', 2);
    if (share == std::wstring::npos || share == 2) return std::wstring::npos;
    const std::size_t end = path.find(L'\\', share + 1);
    if (end == share + 1) return std::wstring::npos;
    return end == std::wstring::npos ? path.size() : end + 1;
}

// A full path whose names the file calls can take as they stand behind
// "\\?\": no "/", no empty name but after a final "\", no "." or "..".
bool IsPlainFullPath(const std::wstring& path) {
    const std::size_t start = NamesStart(path);
    if (start == std::wstring::npos || path.find(L'/') != std::wstring::npos) return false;
    for (std::size_t at = start; at < path.size();) {
        std::size_t end = path.find(L'\\', at);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring name = path.substr(at, end - at);
        if ((name.empty() && end < path.size()) || name == L"." || name == L"..") return false;
        at = end + 1;
    }
    return true;
}

// Windows cuts a dot from the end of a name, and dots and blanks from the end
// of the last one: "a." is taken for "a", another file, or for none. Such a
// name cannot be reached as itself without "\\?\", so it is not reached at all.
bool HoldsNameWindowsCuts(const std::wstring& path, std::size_t start) {
    for (std::size_t at = start; at < path.size();) {
        std::size_t end = path.find(L'\\', at);
        const bool last = end == std::wstring::npos || end + 1 == path.size();
        if (end == std::wstring::npos) end = path.size();
        if (end > at) {
            const wchar_t c = path[end - 1];
            if (c == L'.' || (last && c == L' ')) return true;
        }
        at = end + 1;
    }
    return false;
}

// GetFullPathNameW, but a reserved name last (aux, com1.txt), which it turns
// into the device, stays an ordinary file in its directory. "" on failure.
std::wstring FullPathOfFile(const std::wstring& path) {
    const std::wstring full = SystemFullPath(path);
    if (!StartsWith(full, L"\\\\.\\") || IsSystemForm(path)) return full;
    const std::size_t at = path.find_last_of(L"\\/:");
    std::wstring directory = SystemFullPath(at == std::wstring::npos ? L"." : path.substr(0, at + 1));
    if (directory.empty() || IsSystemForm(directory)) return full;
    if (directory.back() != L'\\') directory += L'\\';
    return directory + (at == std::wstring::npos ? path : path.substr(at + 1));
}

}  // namespace

namespace win32 {

std::wstring FileCallPath(const std::wstring& path) {
    // Every call would see the path cut at the NUL.
    if (path.find(L'\0') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return std::wstring();
    }
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return path;
    }
    if (IsSystemForm(path)) return path;
    const std::wstring full = IsPlainFullPath(path) ? path : FullPathOfFile(path);
    if (full.empty() || IsSystemForm(full)) return full;
    const std::size_t start = NamesStart(full);
    if (start == std::wstring::npos) return full;
    if (HoldsNameWindowsCuts(full, start)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::wstring();
    }
    return full[0] == L'\\' ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
}

HANDLE OpenDiskFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const std::wstring target = FileCallPath(path);
    if (target.empty()) return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileW(target.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) == FILE_TYPE_DISK) return file;
    CloseHandle(file);
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

bool ShellTakesAsItIs(const std::wstring& path) {
    return path.find(L'\0') == std::wstring::npos && SystemFullPath(path) == path;
}

}  // namespace win32

std::wstring Win32Platform::FullPath(const std::wstring& path) {
    // Cut at a NUL, the text would name another path; as it stands, every
    // file call refuses it.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return path;
    const std::wstring full = FullPathOfFile(path);
    return full.empty() ? path : full;
}

}  // namespace zunda

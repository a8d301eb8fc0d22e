// Platform code that is the same on every platform: path styles, path text
// and the Windows mask rules.
#include "platform/paths.h"
#include "platform/platform.h"

namespace zunda {

const PathStyle& WindowsStyle() {
    // Positional values: separator, colonIsDelimiter, optionMarker, windows. Reordering the fields
    // of PathStyle would silently change both styles.
    static const PathStyle style{L'\\', true, L'/', true};
    return style;
}

const PathStyle& PosixStyle() {
    static const PathStyle style{L'/', false, L'-', false};
    return style;
}

namespace {

wchar_t FoldAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

// Glob match with "*" and "?"; a trailing ".*" also matches a name without
// the dot, as the Windows search does.
bool Glob(const wchar_t* n, const wchar_t* m) {
    // Resume points for the latest star: the mask just after it, and the name position where its
    // run currently ends. Earlier stars need no retry.
    const wchar_t* starM = nullptr;
    const wchar_t* starN = nullptr;
    while (true) {
        if (*m == L'*') {
            starM = ++m;
            starN = n;
            continue;
        }
        if (*n == 0) {
            while (*m == L'*') ++m;
            if (*m == 0) return true;
            // The name is used up, so "README" still matches "README.*", and through the next test
            // "README." as well.
            if (m[0] == L'.' && m[1] == L'*' && m[2] == 0) return true;
            if (m[0] == L'.' && m[1] == 0) return true;
        } else if (*m == L'?' || (*m != 0 && FoldAscii(*m) == FoldAscii(*n))) {
            ++m;
            ++n;
            continue;
        }
        // A mismatch fails for good without a star, or once the star has taken the whole name.
        // Otherwise the star takes one more character and matching resumes after it: "*ab" against
        // "aab" fails at the second "a", then succeeds with the star holding the first.
        if (!starM || *starN == 0) return false;
        m = starM;
        n = ++starN;
    }
}

}  // namespace

namespace {

// Keeps only the path and a reference to the platform, which must outlive it. Nothing is held open
// on disk, so the lookups it does not override give the base class's "cannot tell" answers.
class PathDirectoryHandle : public DirectoryHandle {
public:
    PathDirectoryHandle(Platform& os, const std::wstring& directory) : os_(os), directory_(directory) {}
    Error LastWriteTime(const std::wstring& name, FileTime& time) override {
        return os_.GetLastWriteTime(JoinPath(directory_, name, os_.Style()), time);
    }

private:
    Platform& os_;
    std::wstring directory_;
};

}  // namespace

std::unique_ptr<DirectoryHandle> Platform::OpenDirectory(const std::wstring& directory, Prefetch*) {
    return std::make_unique<PathDirectoryHandle>(*this, directory);
}

std::unique_ptr<DirectoryHandle> Platform::OpenDirectoryIn(DirectoryHandle&, const std::wstring&,
                                                           const std::wstring& directory, Prefetch* ahead) {
    // Goes through the virtual OpenDirectory, so a platform that overrides only that one gets its
    // own handles for subdirectories too.
    return OpenDirectory(directory, ahead);
}

void Platform::WriteDiagnostic(const std::wstring& text) { WriteOut(text); }

std::vector<std::wstring> Platform::ListFileFolders() { return {ExecutableDirectory(*this)}; }

std::wstring Platform::ReportFilePath() { return ExecutableDirectory(*this) + L"Report.txt"; }

std::unique_ptr<Prefetch> Platform::StartPrefetch(const std::wstring&, const std::wstring&, const WalkRules&) {
    return std::make_unique<Prefetch>();
}

bool MatchesMask(const std::wstring& name, const std::wstring& mask) {
    if (mask == L"*.*" || mask == L"*") return true;
    // The match reads both as C strings: a NUL would end the mask early.
    if (mask.find(L'\0') != std::wstring::npos) return false;
    return Glob(name.c_str(), mask.c_str());
}

std::wstring JoinPath(const std::wstring& parent, const std::wstring& name, const PathStyle& style) {
    std::wstring path;
    path.reserve(parent.size() + 1 + name.size());
    path += parent;
    AppendName(path, name, style);
    return path;
}

void AppendName(std::wstring& path, const std::wstring& name, const PathStyle& style) {
    // The POSIX root already ends in its separator.
    if (style.windows || path.empty() || path.back() != L'/') path += style.separator;
    path += name;
}

// Only backslashes count in the Windows forms. "C:\dir" gives 3, "\\?\C:\dir" gives 7 and
// "\\srv\share\x" gives 12, each including the separator that ends the root.
std::size_t RootLength(const std::wstring& path, const PathStyle& style) {
    if (!style.windows) return !path.empty() && path[0] == L'/' ? 1 : 0;
    std::size_t start = 0;
    bool unc = false;
    if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) {
        start = 4;
        if (path.compare(start, 4, L"UNC\\") == 0) {
            start += 4;
            unc = true;
        }
    } else if (path.compare(0, 2, L"\\\\") == 0) {
        start = 2;
        unc = true;
    }
    if (!unc) {
        // The size test comes first to keep both index reads in range. "C:dir" has no backslash
        // after the colon and so yields 0, as a relative path does.
        const bool drive = path.size() >= start + 3 && path[start + 1] == L':' && path[start + 2] == L'\\';
        return drive ? start + 3 : 0;
    }
    // Server and share name both belong to the root.
    std::size_t at = path.find(L'\\', start);
    if (at != std::wstring::npos) at = path.find(L'\\', at + 1);
    // With nothing after the share name, the whole path is root.
    return at == std::wstring::npos ? path.size() : at + 1;
}

std::size_t LastDelimiter(const std::wstring& path, const PathStyle& style) {
    // The index is unsigned, so it is tested before it is decremented; the loop ends after
    // position 0 and an empty path never enters it.
    for (std::size_t i = path.size(); i-- > 0;) {
        if (IsDelimiter(path[i], style)) return i;
    }
    return std::wstring::npos;
}

// A path that ends in a delimiter gives an empty component, and on Windows "C:file" gives "file".
std::wstring LastComponent(const std::wstring& path, const PathStyle& style) {
    const std::size_t at = LastDelimiter(path, style);
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t& c : text) c = FoldAscii(c);
    return text;
}

std::wstring TrimBlanks(const std::wstring& text) {
    // The cast keeps a negative value, possible where wchar_t is signed, from counting as blank.
    auto blank = [](wchar_t c) { return static_cast<std::uint32_t>(c) <= 32; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

namespace {

const wchar_t kTemporaryMarker[] = L".zunda-tmp-";
// The array size includes the terminating NUL, which the subtraction drops: 11 characters remain.
constexpr std::size_t kMarkerLength = sizeof kTemporaryMarker / sizeof kTemporaryMarker[0] - 1;
constexpr std::size_t kRandomDigits = 16;
// The longest name a file system takes, in units of the platform's names.
constexpr std::size_t kLongestName = 255;

wchar_t TemporaryPrefix(const PathStyle& style) { return style.windows ? L'~' : L'.'; }

// The length of a name as the file system counts it: UTF-16 units on
// Windows, bytes on POSIX (an escaped byte U+DC80 + b is that one byte).
std::size_t NameLength(const std::wstring& name, const PathStyle& style) {
    if (style.windows) return name.size();
    std::size_t bytes = 0;
    for (const wchar_t c : name) {
        const auto u = static_cast<std::uint32_t>(c);
        // The escape range must be tested before the three-byte case, which would otherwise count
        // each escaped byte as three.
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xDC80 && u <= 0xDCFF) ? 1 : u < 0x10000 ? 3 : 4;
    }
    return bytes;
}

}  // namespace

std::wstring TemporaryName(const std::wstring& forName, std::uint64_t random, const PathStyle& style) {
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring digits(kRandomDigits, L'0');
    // Fills from the right, four bits per digit, and keeps leading zeros: 0x1f ends in "1f" after
    // fourteen zeros. IsTemporaryName relies on this fixed width and on the lower-case digits.
    for (std::size_t i = kRandomDigits; i-- > 0; random >>= 4) digits[i] = kHex[random & 15];
    const std::wstring tail = kTemporaryMarker + digits;
    // The prefix takes 1 and the tail 27, all ASCII, so forName fits up to a length of 227.
    if (1 + NameLength(forName, style) + tail.size() > kLongestName)
        return std::wstring(1, TemporaryPrefix(style)) + tail;
    return TemporaryPrefix(style) + forName + tail;
}

bool IsTemporaryName(const std::wstring& name, const PathStyle& style) {
    const std::size_t tail = kMarkerLength + kRandomDigits;
    // At least 28 characters are needed: the prefix and the tail, with forName possibly left out.
    // This also keeps the subtraction below from wrapping.
    if (name.size() < 1 + tail || name[0] != TemporaryPrefix(style)) return false;
    // The marker is looked for only at its fixed distance from the end, so a forName that contains
    // the marker itself does no harm.
    const std::size_t at = name.size() - tail;
    if (name.compare(at, kMarkerLength, kTemporaryMarker) != 0) return false;
    for (std::size_t i = at + kMarkerLength; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

std::wstring ExecutableDirectory(Platform& os) {
    const std::wstring exe = os.ExecutablePath();
    const std::size_t at = LastDelimiter(exe, os.Style());
    // The delimiter stays on, since ReportFilePath appends its file name directly; a path without
    // one gives an empty string.
    return at == std::wstring::npos ? std::wstring() : exe.substr(0, at + 1);
}

}  // namespace zunda

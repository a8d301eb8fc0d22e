// Path text as each platform writes it. Pure functions of the text and the
// style, so the Windows forms are tested on Linux too.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zunda {

inline bool IsDelimiter(wchar_t c, const PathStyle& style) {
    return c == style.separator || (style.colonIsDelimiter && c == L':');
}

// parent + separator + name; on POSIX no second "/" after a parent that ends
// with one.
std::wstring JoinPath(const std::wstring& parent, const std::wstring& name, const PathStyle& style);
// The same in place: path becomes JoinPath(path, name).
void AppendName(std::wstring& path, const std::wstring& name, const PathStyle& style);

// Length of the part of a full path that has no parent: "/", "C:\",
// "\\server\share\" or either behind "\\?\"; 0 for a relative path.
std::size_t RootLength(const std::wstring& path, const PathStyle& style);

// Position of the last separator (or colon where it delimits), or npos.
std::size_t LastDelimiter(const std::wstring& path, const PathStyle& style);

// Everything after the last delimiter.
std::wstring LastComponent(const std::wstring& path, const PathStyle& style);

// ASCII letters a to z in upper case, nothing else changed.
std::wstring AsciiUpper(std::wstring text);

// Without the characters of codes 0 to 32 at both ends.
std::wstring TrimBlanks(const std::wstring& text);

// The name of a temporary file for the entry forName: hidden ("." on POSIX,
// "~" on Windows), forName, ".zunda-tmp-" and 16 hex digits of the random
// part; without forName when that would be longer than a name may be.
std::wstring TemporaryName(const std::wstring& forName, std::uint64_t random, const PathStyle& style);
// A name of that form: the product's own temporary file, never a job's file.
bool IsTemporaryName(const std::wstring& name, const PathStyle& style);

// The executable's directory with its trailing separator.
std::wstring ExecutableDirectory(Platform& os);

}  // namespace zunda

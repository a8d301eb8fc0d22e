/*
 * Compares files by last-write time packed into 32 bits, and turns such a value into a sign or a
 * date text. Both sides pass through the same packing, so ages compare as plain integers.
 */
#include "sync/file_age.h"

#include <cstdio>

namespace zunda {

wchar_t StatusSign(AgeRelation relation) {
    switch (relation) {
        case Same: return L'=';
        case SourceNewer: return L'}';
        case TargetNewer: return L'{';
        case TargetMissing: return L'+';
    }
    return L'?';
}

std::optional<std::uint32_t> FileAge(Platform& os, const std::wstring& path) {
    FileTime time = 0;
    std::uint32_t packed = 0;
    if (!os.GetLastWriteTime(path, time) || !os.PackFileAge(time, packed)) return std::nullopt;
    return packed;
}

// The target is looked at first: with no age for it the source is never read. A source without an
// age yields TargetNewer, so Refresh does not select it.
AgeRelation CompareFileAges(Platform& os, const std::wstring& source, const std::wstring& target) {
    const auto targetAge = FileAge(os, target);
    if (!targetAge) return TargetMissing;
    const auto sourceAge = FileAge(os, source);
    if (sourceAge && *sourceAge > *targetAge) return SourceNewer;
    if (sourceAge && *sourceAge == *targetAge) return Same;
    return TargetNewer;
}

// Seconds are stored halved, so odd ones never appear. 0x5A210000 holds year 45, month 1, day 1:
// "2025-01-01" for L'4', otherwise "2025-01-01_00-00-00".
std::wstring FormatFileAge(std::uint32_t packed, wchar_t stampKind) {
    const unsigned year = (packed >> 25) + 1980;
    const unsigned month = (packed >> 21) & 15;
    const unsigned day = (packed >> 16) & 31;
    const unsigned hour = (packed >> 11) & 31;
    const unsigned minute = (packed >> 5) & 63;
    const unsigned second = (packed & 31) * 2;
    char text[32];
    if (stampKind == L'4') {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    } else {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u_%02u-%02u-%02u", year, month, day, hour, minute, second);
    }
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace zunda

#include "fileops/file_age.h"

#include <cstdio>

namespace zunda {

wchar_t StatusSign(AgeRelation relation) {
    switch (relation) {
        case AgeRelation::Same:
            return L'=';
        case AgeRelation::SourceNewer:
            return L'}';
        case AgeRelation::TargetNewer:
            return L'{';
        case AgeRelation::TargetMissing:
            return L'+';
    }
    // Reached only by a value outside the enumeration.
    return L'?';
}

namespace {

std::optional<std::uint32_t> Packed(Platform& os, bool found, FileTime time) {
    std::uint32_t packed = 0;
    if (!found || !os.PackFileAge(time, packed)) return std::nullopt;
    return packed;
}

// The target is looked at first: without it the source's age does not matter.
template <typename TargetAge, typename SourceAge>
AgeRelation Compare(TargetAge targetAge, SourceAge sourceAge) {
    // The ages come as callables so that the source is not looked up when the target has none.
    const auto target = targetAge();
    if (!target) return AgeRelation::TargetMissing;
    const auto source = sourceAge();
    // The packed fields run from year down to seconds, so a plain integer comparison orders them
    // by time.
    if (source && *source > *target) return AgeRelation::SourceNewer;
    if (source && *source == *target) return AgeRelation::Same;
    // A source without an age also ends here, as if the target were newer.
    return AgeRelation::TargetNewer;
}

}  // namespace

std::optional<std::uint32_t> FileAge(Platform& os, const std::wstring& path) {
    FileTime time = 0;
    const bool found = os.GetLastWriteTime(path, time) == Error::None;
    return Packed(os, found, time);
}

AgeRelation CompareFileAges(Platform& os, const std::wstring& source, const std::wstring& target) {
    return Compare([&] { return FileAge(os, target); }, [&] { return FileAge(os, source); });
}

AgeRelation CompareFileAges(Platform& os, DirectoryHandle& sourceDir, const std::wstring& sourceName,
                            DirectoryHandle& targetDir, const std::wstring& targetName, bool* targetAbsent) {
    FileTime targetTime = 0;
    std::optional<std::uint32_t> targetAge;
    auto target = [&] {
        const Error looked = targetDir.LastWriteTime(targetName, targetTime);
        if (targetAbsent != nullptr) *targetAbsent = looked == Error::NotFound;
        targetAge = Packed(os, looked == Error::None, targetTime);
        return targetAge;
    };
    // A source of the very time of its target has its age: packing a time
    // into local time costs more than the rest of the comparison.
    auto source = [&] {
        FileTime time = 0;
        const bool found = sourceDir.LastWriteTime(sourceName, time) == Error::None;
        return found && time == targetTime ? targetAge : Packed(os, found, time);
    };
    return Compare(target, source);
}

std::wstring FormatFileAge(std::uint32_t packed, DateStamp stampKind) {
    // For example 0x586F6DAF gives year 44 + 1980, month 3, day 15, hour 13, minute 45 and second
    // 15 * 2: 2024-03-15_13-45-30. Seconds are therefore always even.
    const unsigned year = (packed >> 25) + 1980;
    const unsigned month = (packed >> 21) & 15;
    const unsigned day = (packed >> 16) & 31;
    const unsigned hour = (packed >> 11) & 31;
    const unsigned minute = (packed >> 5) & 63;
    const unsigned second = (packed & 31) * 2;
    char text[32];
    if (stampKind == DateStamp::DateOnly) {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    } else {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u_%02u-%02u-%02u", year, month, day, hour, minute, second);
    }
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace zunda

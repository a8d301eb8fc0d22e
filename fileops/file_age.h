// A file's age: its last-write time in local time, in the packed two-second
// form of the years 1980 to 2107. Directories, missing paths and times out of
// that range have none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "job/job_state.h"
#include "platform/platform.h"

namespace zunda {

enum class AgeRelation {
    Same = 0,
    SourceNewer = 1,
    TargetNewer = 2,
    TargetMissing = 3,
};

wchar_t StatusSign(AgeRelation relation);

std::optional<std::uint32_t> FileAge(Platform& os, const std::wstring& path);

AgeRelation CompareFileAges(Platform& os, const std::wstring& source, const std::wstring& target);

// The same comparison for names in two directories held open; targetAbsent,
// where given, tells whether the target directory has no entry of the name
// at all (a target without an age may still be a file).
AgeRelation CompareFileAges(Platform& os, DirectoryHandle& sourceDir, const std::wstring& sourceName,
                            DirectoryHandle& targetDir, const std::wstring& targetName, bool* targetAbsent = nullptr);

// The age as yyyy-mm-dd_hh-nn-ss, or yyyy-mm-dd for the date alone.
std::wstring FormatFileAge(std::uint32_t packed, DateStamp stampKind);

}  // namespace zunda

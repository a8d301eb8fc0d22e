#pragma once

#include <string>

#include "app/run_state.h"

namespace zunda {

// Carries out one job from its three strings, from the resets to the totals.
// A "Q" at a prompt ends it at once and is returned.
Flow RunJob(RunState& run, const std::wstring& sourceSpec, const std::wstring& targetSpec,
            const std::wstring& optionString);

// The expanded source split into its directory and its mask.
struct SourceSplit {
    std::wstring directory;
    std::wstring mask;
};
SourceSplit SplitSource(const std::wstring& fullSource, const PathStyle& style);

// The target codes "===", "==" and "=", each replaced once at its first
// occurrence, then one trailing separator removed.
std::wstring SubstituteTarget(std::wstring target, const std::wstring& sourceDir, const PathStyle& style);

// The kilobyte figure of the totals line: rounded half away from zero, with
// the separator between groups of three digits.
std::wstring FormatKilobytes(double bytes, const std::wstring& separator);

}  // namespace zunda

#pragma once

#include "app/run_state.h"

namespace zunda {

// The usage screen, straight to standard output (never into the report).
void ShowUsage(RunState& run);

// Its lines in the platform's form, each ended by CR LF.
std::wstring UsageText(const PathStyle& style);

// The screen's "use:" line alone, without a line end.
std::wstring UsageLine(const PathStyle& style);

}  // namespace zunda

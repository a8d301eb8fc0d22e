#pragma once

#include <string>

#include "platform/platform.h"

namespace zunda {

// Replaces the report file ("Report.txt" beside the executable, or where the
// platform puts it) with the report text and CR LF. Failures are silent.
void WriteReportFile(Platform& os, const std::wstring& reportText);

}  // namespace zunda

#pragma once

#include <string>

#include "platform/platform.h"

namespace zunda {

// Replaces "Report.txt" beside the executable with the report text and CR LF.
// Failures are silent.
void WriteReportFile(Platform& os, const std::wstring& reportText);

}  // namespace zunda

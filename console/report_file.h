#pragma once

namespace zunda {

struct RunState;

// Replaces "Report.txt" beside the executable with the job's report text and
// CR LF, when the job saves a report. Failures are silent.
void WriteReportFile(RunState& run);

}  // namespace zunda

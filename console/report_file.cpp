#include "console/report_file.h"

#include "app/run_state.h"
#include "platform/paths.h"

namespace zunda {

void WriteReportFile(RunState& run) {
    if (!run.settings.SaveReport) return;
    const std::wstring path = ExecutableDirectory(run.os) + L"Report.txt";
    run.os.WriteTextFile(path, run.console.ReportText() + L"\r\n");
}

}  // namespace zunda

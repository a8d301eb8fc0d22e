/*
 * Writes the whole report text in one call, closed by CR LF.
 */
#include "console/report_file.h"

namespace zunda {

void WriteReportFile(Platform& os, const std::wstring& reportText) {
    os.WriteTextFile(os.ReportFilePath(), reportText + L"\r\n");
}

}  // namespace zunda

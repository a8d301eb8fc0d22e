#include "console/report_file.h"

#include "platform/paths.h"

namespace zunda {

void WriteReportFile(Platform& os, const std::wstring& reportText) {
    const std::wstring path = ExecutableDirectory(os) + L"Report.txt";
    os.WriteTextFile(path, reportText + L"\r\n");
}

}  // namespace zunda

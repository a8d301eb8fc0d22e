#include "console/messages.h"

#include "app/run_state.h"
#include "console/report_file.h"

namespace zunda {

void Console::WriteText(const std::wstring& text) {
    run_.os.WriteOut(text);
    if (run_.settings.SaveReport) report_ += text;
}

void Console::WriteLine(const std::wstring& text) { WriteText(text + L"\r\n"); }

void Console::WriteHighlighted(const std::wstring& text) {
    run_.os.SetTextAttribute(ColourHighlight);
    WriteText(text + L" ");
    run_.os.SetTextAttribute(ColourDefault);
}

std::wstring Console::ReadAnswer() {
    std::wstring line;
    if (!run_.os.ReadInputLine(line)) line.clear();
    return line;
}

void Console::WaitPrompt(const std::wstring& text) {
    run_.os.SetTextAttribute(ColourHighlight);
    WriteText(L"\r\n" + text + L" >- press Enter or Ctrl-C -> ");
    run_.os.SetTextAttribute(ColourDefault);
    ReadAnswer();
}

void Console::ShowWarning(const std::wstring& text) {
    ++run_.totals.ErrorCount;
    run_.os.SetTextAttribute(ColourWarning);
    WriteLine(L"\r\n** WARNING ** " + text);
    run_.os.SetTextAttribute(ColourDefault);
    WriteReportFile(run_);
    run_.os.Pause(800);
}

void Console::ErrorPrompt(const std::wstring& text) {
    ++run_.totals.ErrorCount;
    run_.os.SetTextAttribute(ColourError);
    WriteText(L"\r\n** ERROR ** " + text + L" >- Enter or Q to quit -> ");
    run_.os.SetTextAttribute(ColourDefault);
    WriteReportFile(run_);
    // A text ending in "!" asks nothing.
    if (!text.empty() && text.back() == L'!') return;
    for (wchar_t c : ReadAnswer()) {
        if (c == L'q' || c == L'Q') run_.os.EndProcess(1);
    }
}

std::string UnscrambleText(const std::string& scrambled) {
    std::string plain;
    plain.reserve(scrambled.size());
    for (unsigned char c : scrambled) plain.push_back(static_cast<char>(c ^ kScrambleKey));
    return plain;
}

}  // namespace zunda

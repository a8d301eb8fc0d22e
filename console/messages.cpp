#include "console/messages.h"

#include "console/report_file.h"

namespace zunda {

void Console::WriteText(const std::wstring& text) {
    Before();
    os_.WriteOut(text);
    if (saveReport_) report_ += text;
}

void Console::WriteLine(const std::wstring& text) { WriteText(text + L"\r\n"); }

void Console::WriteHighlighted(const std::wstring& text) {
    Before();
    os_.SetColour(TextColour::Highlight);
    WriteText(text + L" ");
    os_.SetColour(TextColour::Default);
}

std::wstring Console::ReadAnswer() {
    Before();
    std::wstring line;
    if (!os_.ReadInputLine(line)) line.clear();
    return line;
}

void Console::WaitPrompt(const std::wstring& text) {
    Before();
    os_.SetColour(TextColour::Highlight);
    WriteText(L"\r\n" + text + L" >- press Enter or Ctrl-C -> ");
    os_.SetColour(TextColour::Default);
    ReadAnswer();
}

void Console::SaveReport() {
    if (saveReport_) WriteReportFile(os_, report_);
}

void Console::ShowWarning(const std::wstring& text) {
    Before();
    ++totals_.ErrorCount;
    ++countedInRun_;
    os_.SetColour(TextColour::Warning);
    WriteLine(L"\r\n** WARNING ** " + text);
    os_.SetColour(TextColour::Default);
    SaveReport();
    os_.Pause(800);
}

Flow Console::ErrorPrompt(const std::wstring& text) {
    Before();
    ++totals_.ErrorCount;
    ++countedInRun_;
    os_.SetColour(TextColour::Error);
    WriteText(L"\r\n** ERROR ** " + text + L" >- Enter or Q to quit -> ");
    os_.SetColour(TextColour::Default);
    SaveReport();
    // A text ending in "!" asks nothing.
    if (!text.empty() && text.back() == L'!') return Flow::Continue;
    for (wchar_t c : ReadAnswer()) {
        if (c == L'q' || c == L'Q') return Flow::QuitAtErrorPrompt;
    }
    return Flow::Continue;
}

std::string UnscrambleText(const std::string& scrambled) {
    std::string plain;
    plain.reserve(scrambled.size());
    // Exclusive-or undoes itself: 0x1B ^ 0x5A gives 0x41, "A".
    for (unsigned char c : scrambled) plain.push_back(static_cast<char>(c ^ kScrambleKey));
    return plain;
}

}  // namespace zunda

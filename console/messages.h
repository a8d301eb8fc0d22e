// Every message frame of the console: plain text, lines, highlighted text,
// wait prompts, warnings and error prompts, with their colours. Everything
// written here is also collected in the job's report text.
#pragma once

#include <string>

namespace zunda {

struct RunState;

enum TextColour : int {
    ColourDefault = 7,
    ColourHighlight = 11,
    ColourError = 12,
    ColourWarning = 14,
};

class Console {
public:
    explicit Console(RunState& run) : run_(run) {}

    void WriteText(const std::wstring& text);
    void WriteLine(const std::wstring& text);
    void WriteHighlighted(const std::wstring& text);
    void WaitPrompt(const std::wstring& text);
    void ShowWarning(const std::wstring& text);
    // Returns only when the answer holds no "Q"; otherwise ends the process
    // with exit code 1.
    void ErrorPrompt(const std::wstring& text);

    // One line of standard input; an empty line at the end of input.
    std::wstring ReadAnswer();

    // Everything the current job wrote, kept only while the job saves a
    // report (nothing else reads it).
    const std::wstring& ReportText() const { return report_; }
    void ClearReportText() { report_.clear(); }

private:
    RunState& run_;
    std::wstring report_;
};

// The banner is kept scrambled: each byte exclusive-or the key.
std::string UnscrambleText(const std::string& scrambled);
constexpr unsigned char kScrambleKey = 0x5A;

}  // namespace zunda

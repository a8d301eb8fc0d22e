// Every message frame of the console: plain text, lines, highlighted text,
// wait prompts, warnings and error prompts, with their colours. Everything
// written here is also collected in the job's report text while the job saves
// a report.
#pragma once

#include <functional>
#include <string>

#include "job/job_state.h"
#include "platform/platform.h"

namespace zunda {

class Console {
public:
    // Warnings and error prompts count in totals.ErrorCount.
    Console(Platform& os, RunTotals& totals) : os_(os), totals_(totals) {}

    // Every warning and error prompt of the run: all its jobs and the list
    // itself, whatever the resets of the totals in between.
    long long CountedInRun() const { return countedInRun_; }

    // A job's start: the report text is emptied and kept from now on only
    // when the job saves a report (nothing else reads it).
    void StartReport(bool save) {
        saveReport_ = save;
        report_.clear();
    }

    void WriteText(const std::wstring& text);
    void WriteLine(const std::wstring& text);
    void WriteHighlighted(const std::wstring& text);
    void WaitPrompt(const std::wstring& text);
    void ShowWarning(const std::wstring& text);
    // Flow::QuitAtErrorPrompt when the answer holds a "Q".
    [[nodiscard]] Flow ErrorPrompt(const std::wstring& text);

    // One line of standard input; an empty line at the end of input.
    std::wstring ReadAnswer();

    // Called before anything is written or read, so that work still under
    // way that has lines of its own writes them first; empty for none.
    void SetBeforeOutput(std::function<void()> before) { before_ = std::move(before); }

    const std::wstring& ReportText() const { return report_; }
    // Rewrites the report file when the job saves a report.
    void SaveReport();

private:
    Platform& os_;
    RunTotals& totals_;
    long long countedInRun_ = 0;
    bool saveReport_ = false;
    std::wstring report_;
    std::function<void()> before_;

    void Before() {
        if (before_) before_();
    }
};

// The banner is kept scrambled: each byte exclusive-or the key.
std::string UnscrambleText(const std::string& scrambled);
constexpr unsigned char kScrambleKey = 0x5A;

}  // namespace zunda

// The real platform with the console and the clock taken over, so tests see
// every text, colour and pause, and answer prompts.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zunda::testing {

class RecordingPlatform : public DelegatingPlatform {
public:
    RecordingPlatform() : DelegatingPlatform(SystemPlatform()) {}

    void WriteOut(const std::wstring& text) override {
        out += text;
        coloured.push_back({attribute, text});
    }
    // Kept as the console attribute the colour is numbered by.
    void SetColour(TextColour c) override { attribute = static_cast<int>(c); }
    bool ReadInputLine(std::wstring& line) override {
        if (input.empty()) return false;
        line = input.front();
        input.pop_front();
        return true;
    }
    void Pause(unsigned ms) override { pauses.push_back(ms); }
    LocalDateTime Now() override { return now; }
    std::wstring ThousandsSeparator() override { return separator; }
    bool DebuggerPresent() override { return false; }
    std::wstring ExecutablePath() override { return executable.empty() ? inner_.ExecutablePath() : executable; }

    struct Piece {
        int attribute;
        std::wstring text;
    };
    std::wstring out;
    std::vector<Piece> coloured;
    std::deque<std::wstring> input;
    std::vector<unsigned> pauses;
    int attribute = 7;
    LocalDateTime now{2024, 6, 10, 8, 30, 15};
    std::wstring separator = L",";
    std::wstring executable;
};

}  // namespace zunda::testing

/*
 * Drives a run's console against a recording platform and checks the text, colours, pauses and
 * answers that result. A test queues input on the recorder, calls the console, then compares the
 * recorder's output and the run's totals. gtest builds the fixture anew for each test, so no text
 * or count carries over.
 */
#include <gtest/gtest.h>

#include "app/run_state.h"
#include "recording_platform.h"

namespace zunda {
namespace {

using testing::RecordingPlatform;

struct ConsoleTest : ::testing::Test {
    RecordingPlatform os;
    // Built on os, so os has to be declared first: members are initialised in order of
    // declaration.
    RunState run{os};
};

TEST_F(ConsoleTest, FramesColoursCountsAndPauses) {
    run.console.StartReport(true);
    run.console.WriteLine(L"\r  +x");
    run.console.ShowWarning(L"w");
    run.console.WriteHighlighted(L"Execute y-n ?");
    run.console.WaitPrompt(L"wait");
    EXPECT_EQ(run.console.ErrorPrompt(L"e"), Flow::Continue);
    run.console.WriteText(L".");
    const std::wstring expected =
        L"\r  +x\r\n"
        L"\r\n** WARNING ** w\r\n"
        L"Execute y-n ? "
        L"\r\nwait >- press Enter or Ctrl-C -> "
        L"\r\n** ERROR ** e >- Enter or Q to quit -> "
        L".";
    EXPECT_EQ(os.out, expected);
    EXPECT_EQ(run.console.ReportText(), expected);
    // The warning and the error prompt add one each; the wait prompt adds none.
    EXPECT_EQ(run.totals.ErrorCount, 2);
    EXPECT_EQ(os.pauses, std::vector<unsigned>{800});
    ASSERT_EQ(os.coloured.size(), 6u);
    const int colours[] = {7, 14, 11, 11, 12, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(os.coloured[i].attribute, colours[i]) << i;
    EXPECT_EQ(os.attribute, 7);
}

TEST_F(ConsoleTest, ReportTextOnlyWhileTheJobSavesOne) {
    run.console.WriteLine(L"x");
    EXPECT_EQ(run.console.ReportText(), L"");
}

TEST_F(ConsoleTest, ErrorPromptAnswers) {
    struct Case {
        const wchar_t* answer;
        // A q anywhere in the answer ends the run, in either case, so "equal" does too.
        bool ends;
    } cases[] = {{L"q", true}, {L"  Quit  ", true}, {L"equal", true}, {L"", false}, {L"y", false}, {L"no", false}};
    for (const auto& c : cases) {
        os.input = {c.answer};
        EXPECT_EQ(run.console.ErrorPrompt(L"t"), c.ends ? Flow::QuitAtErrorPrompt : Flow::Continue) << c.answer;
    }
}

TEST_F(ConsoleTest, ErrorPromptEndingInBangReadsNothingAndEndOfInputGoesOn) {
    os.input = {L"q"};
    EXPECT_EQ(run.console.ErrorPrompt(L"C:\\dir!"), Flow::Continue);
    // The queued q is still there, which shows that the prompt returned without reading.
    EXPECT_EQ(os.input.size(), 1u);
    os.input.clear();
    EXPECT_EQ(run.console.ErrorPrompt(L"x"), Flow::Continue);
    EXPECT_EQ(run.totals.ErrorCount, 2);
}

TEST(UnscrambleText, SameLengthAndReversible) {
    EXPECT_EQ(UnscrambleText(""), "");
    // Applying the function twice must give the text back.
    const std::string plain = "ZUNDA banner";
    EXPECT_EQ(UnscrambleText(UnscrambleText(plain)), plain);
    EXPECT_EQ(UnscrambleText(plain).size(), plain.size());
}

}  // namespace
}  // namespace zunda

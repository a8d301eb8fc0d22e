#include <gtest/gtest.h>

#include "app/command_line.h"

namespace zunda {
namespace {

TEST(SplitCommandLine, WindowsRule) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"zunda.exe C:\\data E:\\save /us", {L"zunda.exe", L"C:\\data", L"E:\\save", L"/us"}},
        {L"  zunda   a\tb  ", {L"zunda", L"a", L"b"}},
        // A backslash before the closing quote is an ordinary character.
        {L"z \"C:\\My Files\\\" E:\\x", {L"z", L"C:\\My Files\\", L"E:\\x"}},
        // An empty pair of quotes is no argument.
        {L"z \"\" b c", {L"z", L"b", L"c"}},
        {L"z a\"b c\"d e", {L"z", L"ab cd", L"e"}},
        {L"z \"open to the end", {L"z", L"open to the end"}},
        {L"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << std::wstring(c.text).size();
    // A NUL inside quotes stays in its argument, never cuts it to a shorter
    // path: the platform then refuses the whole path.
    const std::wstring nul(1, L'\0');
    EXPECT_EQ(SplitCommandLine(L"z \"C:\\area" + nul + L"\\tgt\" /msz"),
              (std::vector<std::wstring>{L"z", L"C:\\area" + nul + L"\\tgt", L"/msz"}));
}

TEST(RunArguments, FourArgumentsMissingOnesEmpty) {
    RawCommandLine text;
    text.isText = true;
    text.text = L"zunda src tgt /u s extra";
    EXPECT_EQ(RunArguments(text), (std::vector<std::wstring>{L"src", L"tgt", L"/u", L"s"}));

    RawCommandLine argv;
    argv.argv = {L"zunda", L"", L"src", L"", L"tgt"};
    EXPECT_EQ(RunArguments(argv), (std::vector<std::wstring>{L"src", L"tgt", L"", L""}));
}

}  // namespace
}  // namespace zunda

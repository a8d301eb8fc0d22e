// Console text and text files of the Win32 layer when they are files: the
// ANSI code page, its replacement character, and input lines that leave the
// rest of the input where it was.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/win32/win32_platform.h"
#include "unit/text_file_support.h"
#include "win32_test_support.h"

namespace zunda {
namespace {

using win32_test::FileBytes;
using zunda_test::TempTree;

// A character that no ANSI code page but UTF-8 holds: SNOWMAN.
const std::wstring kSnowman = L"\u2603";

// The replacement character of the ANSI code page, or 0 when it has none to
// use (UTF-8 takes every character).
char AnsiDefaultChar() {
    CPINFO info;
    if (GetACP() == CP_UTF8 || !GetCPInfo(CP_ACP, &info)) return 0;
    return static_cast<char>(info.DefaultChar[0]);
}

// Puts a file in place of a standard handle for the span of a test.
class StdHandleAs {
public:
    StdHandleAs(DWORD which, const std::wstring& path, DWORD access, DWORD disposition)
        : which_(which), saved_(GetStdHandle(which)) {
        file_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        SetStdHandle(which_, file_);
    }
    ~StdHandleAs() {
        SetStdHandle(which_, saved_);
        CloseHandle(file_);
    }
    StdHandleAs(const StdHandleAs&) = delete;
    StdHandleAs& operator=(const StdHandleAs&) = delete;
    HANDLE file() const { return file_; }

private:
    DWORD which_;
    HANDLE saved_;
    HANDLE file_;
};

TEST(Win32ConsoleText, InputLinesStopAtTheirLineEnd) {
    TempTree tree;
    tree.PutFile(L"in.txt", "yes\r\n\nsecond line\nlast");
    StdHandleAs input(STD_INPUT_HANDLE, tree.At(L"in.txt"), GENERIC_READ, OPEN_EXISTING);
    Win32Platform os;
    std::wstring line = L"stale";
    ASSERT_TRUE(os.ReadInputLine(line));
    EXPECT_EQ(line, L"yes");
    ASSERT_TRUE(os.ReadInputLine(line));
    EXPECT_EQ(line, L"");
    // What a later reader of the handle sees starts right after the line.
    char next[6] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(input.file(), next, 5, &got, nullptr));
    EXPECT_STREQ(next, "secon");
    ASSERT_TRUE(os.ReadInputLine(line));
    EXPECT_EQ(line, L"d line");
    ASSERT_TRUE(os.ReadInputLine(line));
    EXPECT_EQ(line, L"last");
    EXPECT_FALSE(os.ReadInputLine(line));
    EXPECT_FALSE(os.ReadInputLine(line));
}

TEST(Win32ConsoleText, RedirectedOutputIsAnsiWithoutColours) {
    TempTree tree;
    {
        StdHandleAs output(STD_OUTPUT_HANDLE, tree.At(L"out.txt"), GENERIC_WRITE, CREATE_ALWAYS);
        Win32Platform os;  // takes the standard output handle as it is now
        os.SetColour(TextColour::Warning);
        os.WriteOut(L"plain\r\n");
        os.SetColour(TextColour::Default);
        os.WriteOut(L"x" + kSnowman + L"y");
        os.WriteOut(L"");
    }
    const char replacement = AnsiDefaultChar();
    if (replacement == 0) GTEST_SKIP() << "the ANSI code page is UTF-8";
    EXPECT_EQ(FileBytes(tree.At(L"out.txt")), std::string("plain\r\nx") + replacement + "y");
}

TEST(Win32ConsoleText, TextFilesAreAnsiAndReplacedWhole) {
    TempTree tree;
    Win32Platform os;
    tree.PutFile(L"report.txt", std::string(100, 'z'));
    ASSERT_EQ(os.WriteTextFile(tree.At(L"report.txt"), L"header\r\n" + kSnowman + L"\r\n"), Error::None);
    const char replacement = AnsiDefaultChar();
    if (replacement != 0) {
        EXPECT_EQ(FileBytes(tree.At(L"report.txt")), std::string("header\r\n") + replacement + "\r\n");
    }

    std::wstring text;
    tree.PutFile(L"jobs.lst", "C:\\a > D:\\b /us\r\n## end\r\n");
    ASSERT_TRUE(testing::ReadWholeText(os, tree.At(L"jobs.lst"), text));
    EXPECT_EQ(text, L"C:\\a > D:\\b /us\r\n## end\r\n");

    tree.MakeDir(L"dir");
    EXPECT_FALSE(testing::ReadWholeText(os, tree.At(L"missing.lst"), text));
    EXPECT_FALSE(testing::ReadWholeText(os, tree.At(L"dir"), text));
    EXPECT_NE(os.WriteTextFile(tree.At(L"dir"), L"x"), Error::None);
    EXPECT_NE(os.WriteTextFile(tree.At(L"missing\\report.txt"), L"x"), Error::None);
}

TEST(Win32ConsoleText, ExecutablePathNamesTheRunningFile) {
    Win32Platform os;
    const std::wstring exe = os.ExecutablePath();
    ASSERT_GT(exe.size(), 4u);
    EXPECT_EQ(AsciiUpper(exe.substr(exe.size() - 4)), L".EXE");
    EXPECT_EQ(os.FullPath(exe), exe);
    std::uint32_t attributes = 0;
    EXPECT_EQ(os.FindEntry(exe, attributes), Error::None);
}

}  // namespace
}  // namespace zunda

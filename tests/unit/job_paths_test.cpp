#include <gtest/gtest.h>

#include <algorithm>

#include "app/job_run.h"
#include "app/list_file.h"
#include "fileops/old_versions.h"
#include "sync/directory_pass.h"

namespace zunda {
namespace {

// The last component becomes the mask even without a wildcard, so D:\data gives D: and data. Only
// one separator is taken off, so a doubled one leaves the other behind. The Posix root keeps its
// slash, while a drive root shrinks to C:. In C:*.txt the colon alone ends the directory.
TEST(SplitSource, BothStyles) {
    struct Case {
        const PathStyle& style;
        const wchar_t* full;
        const wchar_t* directory;
        const wchar_t* mask;
    } cases[] = {
        {WindowsStyle(), L"C:\\data\\*.txt", L"C:\\data", L"*.txt"},
        {WindowsStyle(), L"C:\\data\\*.*", L"C:\\data", L"*.*"},
        {WindowsStyle(), L"C:\\*.txt", L"C:", L"*.txt"},
        {WindowsStyle(), L"D:\\data", L"D:", L"data"},
        {WindowsStyle(), L"C:\\my.data", L"C:", L"my.data"},
        {WindowsStyle(), L"C:\\data\\\\*.*", L"C:\\data\\", L"*.*"},
        {WindowsStyle(), L"C:*.txt", L"C:", L"*.txt"},
        {PosixStyle(), L"/home/ann/*.txt", L"/home/ann", L"*.txt"},
        {PosixStyle(), L"/*.txt", L"/", L"*.txt"},
        {PosixStyle(), L"//*.*", L"/", L"*.*"},
        {PosixStyle(), L"/data//*.*", L"/data/", L"*.*"},
        {PosixStyle(), L"/a:b/c.d", L"/a:b", L"c.d"},
    };
    for (const auto& c : cases) {
        const SourceSplit split = SplitSource(c.full, c.style);
        EXPECT_EQ(split.directory, c.directory) << c.full;
        EXPECT_EQ(split.mask, c.mask) << c.full;
    }
}

// === stands for drive and path, == for the path without the drive, and = for the last name. The
// longest code is taken first and each only once: in ==\= both are filled in, while the second =
// of =\= stays as it is. A separator left at the end is dropped, so a source of C: turns
// E:\save\== into E:\save, but a lone Posix / stays.
TEST(SubstituteTarget, CodesOnceEachInOrder) {
    struct Case {
        const PathStyle& style;
        const wchar_t* source;
        const wchar_t* target;
        const wchar_t* result;
    } cases[] = {
        {WindowsStyle(), L"C:\\Users\\ann\\Docs", L"E:\\save\\===", L"E:\\save\\C(#)\\Users\\ann\\Docs"},
        {WindowsStyle(), L"C:\\Users\\ann\\Docs", L"E:\\save\\==", L"E:\\save\\Users\\ann\\Docs"},
        {WindowsStyle(), L"C:\\Users\\ann\\Docs", L"E:\\save\\=", L"E:\\save\\Docs"},
        {WindowsStyle(), L"C:\\Users\\ann\\Docs", L"E:\\save\\=.old", L"E:\\save\\Docs.old"},
        {WindowsStyle(), L"C:\\Users\\ann\\Docs", L"E:\\save\\==\\=", L"E:\\save\\Users\\ann\\Docs\\Docs"},
        {WindowsStyle(), L"C:\\Users\\ann\\Docs", L"E:\\save\\=\\=", L"E:\\save\\Docs\\="},
        {WindowsStyle(), L"C:", L"E:\\save\\===", L"E:\\save\\C(#)"},
        {WindowsStyle(), L"C:", L"E:\\save\\==", L"E:\\save"},
        {WindowsStyle(), L"C:", L"E:\\save\\=", L"E:\\save"},
        {WindowsStyle(), L"C:\\d", L"E:\\", L"E:"},
        {PosixStyle(), L"/home/ann/Docs", L"/save/===", L"/save/(#)/home/ann/Docs"},
        {PosixStyle(), L"/home/ann/Docs", L"/save/==", L"/save/home/ann/Docs"},
        {PosixStyle(), L"/home/ann/Docs", L"/save/=", L"/save/Docs"},
        {PosixStyle(), L"/", L"/save/===", L"/save/(#)"},
        {PosixStyle(), L"/", L"/save/=", L"/save"},
        {PosixStyle(), L"/d", L"/", L"/"},
    };
    for (const auto& c : cases) EXPECT_EQ(SubstituteTarget(c.target, c.source, c.style), c.result) << c.target;
}

// 1536 bytes are 1.5 KB and give 2; 511 fall just short of a half and give 0. The grouping sign is
// passed in, and an empty one leaves the digits unbroken.
TEST(FormatKilobytes, RoundsHalvesUpAndGroups) {
    EXPECT_EQ(FormatKilobytes(1536, L","), L"2");
    EXPECT_EQ(FormatKilobytes(511, L","), L"0");
    EXPECT_EQ(FormatKilobytes(512, L","), L"1");
    EXPECT_EQ(FormatKilobytes(1536.0 * 1024, L","), L"1,536");
    EXPECT_EQ(FormatKilobytes(1234567.0 * 1024, L"."), L"1.234.567");
    EXPECT_EQ(FormatKilobytes(1234567.0 * 1024, L""), L"1234567");
    EXPECT_EQ(FormatKilobytes(0, L","), L"0");
}

// The date goes before the last dot, or at the end when there is none. A leading dot counts too,
// so .profile becomes @2024-05-01.profile.
TEST(DatedNames, FileNamesAndOldVersions) {
    EXPECT_EQ(DatedFileName(L"report.txt", L"2024-05-01"), L"report@2024-05-01.txt");
    EXPECT_EQ(DatedFileName(L"archive.tar.gz", L"2024-05-01"), L"archive.tar@2024-05-01.gz");
    EXPECT_EQ(DatedFileName(L"README", L"2024-05-01"), L"README@2024-05-01");
    EXPECT_EQ(DatedFileName(L".profile", L"2024-05-01"), L"@2024-05-01.profile");

    const std::wstring s = L"2024-05-01_13-45-08";
    // Only the last component is searched for a dot: under doc.old the file notes gets its stamp
    // at the end. In the directory form the file name stays unchanged and the stamp, here just R,
    // goes into the brackets.
    struct Case {
        const PathStyle& style;
        const wchar_t* path;
        const wchar_t* beside;
        const wchar_t* inDir;
    } cases[] = {
        {WindowsStyle(), L"E:\\bk\\report.txt", L"E:\\bk\\report@bak@2024-05-01_13-45-08.txt",
         L"E:\\bk\\@bak@\\[R]\\report.txt"},
        {WindowsStyle(), L"E:\\bk\\archive.tar.gz", L"E:\\bk\\archive.tar@bak@2024-05-01_13-45-08.gz",
         L"E:\\bk\\@bak@\\[R]\\archive.tar.gz"},
        {WindowsStyle(), L"E:\\bk\\README", L"E:\\bk\\README@bak@2024-05-01_13-45-08", L"E:\\bk\\@bak@\\[R]\\README"},
        {WindowsStyle(), L"E:\\bk\\.profile", L"E:\\bk\\@bak@2024-05-01_13-45-08.profile",
         L"E:\\bk\\@bak@\\[R]\\.profile"},
        {WindowsStyle(), L"E:\\doc.old\\notes", L"E:\\doc.old\\notes@bak@2024-05-01_13-45-08",
         L"E:\\doc.old\\@bak@\\[R]\\notes"},
        {WindowsStyle(), L"E:\\report.txt", L"E:\\report@bak@2024-05-01_13-45-08.txt", L"E:\\@bak@\\[R]\\report.txt"},
        {PosixStyle(), L"/bk/a.b/c", L"/bk/a.b/c@bak@2024-05-01_13-45-08", L"/bk/a.b/@bak@/[R]/c"},
        {PosixStyle(), L"/r.txt", L"/r@bak@2024-05-01_13-45-08.txt", L"/@bak@/[R]/r.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OldVersionNameBeside(c.path, s, c.style), c.beside);
        EXPECT_EQ(OldVersionPathInDir(c.path, L"R", c.style), c.inDir);
    }
}

// A text file in memory, handed out a few bytes at a time.
class MemoryText : public TextFile {
public:
    explicit MemoryText(std::string bytes, std::size_t step = 3) : bytes_(std::move(bytes)), step_(step) {}
    Error Read(char* buffer, std::size_t size, std::size_t& got) override {
        got = std::min({size, step_, bytes_.size() - at_});
        bytes_.copy(buffer, got, at_);
        at_ += got;
        return Error::None;
    }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t at_ = 0;
};

struct ReadLine {
    std::string text;
    bool cut;
    bool operator==(const ReadLine& o) const { return text == o.text && cut == o.cut; }
};

// Runs the reader to its end over reads of at most three bytes. In the first row below the second
// read ends after c, so the CR that follows it comes with the next read.
std::vector<ReadLine> ReadLines(const std::string& bytes, std::size_t limit) {
    MemoryText file(bytes);
    ListLineReader reader(file, limit);
    std::vector<ReadLine> lines;
    std::string line;
    bool cut = false;
    while (reader.Next(line, cut)) lines.push_back({line, cut});
    return lines;
}

TEST(ListLines, ReadSplitTrimAndParse) {
    // CRs are dropped wherever they stand, so c\rd reads as cd, and Ctrl-Z (\x1a) ends the file.
    // An empty file still gives one empty line, but a lone CR after the last newline gives none.
    // The first literal is written in two pieces because \x1a would otherwise take the letters a
    // and f as further hex digits.
    struct Read {
        const char* bytes;
        std::size_t limit;
        std::vector<ReadLine> lines;
    } reads[] = {
        {"a\r\nb\nc\rd\n\x1a" "after", 100, {{"a", false}, {"b", false}, {"cd", false}}},
        {"last", 100, {{"last", false}}},
        {"x\x1ay\n", 100, {{"x", false}}},
        {"", 100, {{"", false}}},
        {"\n\n", 100, {{"", false}, {"", false}}},
        {"one\n\r", 100, {{"one", false}}},
        // What is longer than the limit is cut, the rest read past, CRs not
        // counted; a Ctrl-Z in the part read past still ends the file.
        {"abcdefgh\nab\r\r\ncd\nabcdef\x1ax\ny\n", 4, {{"abcd", true}, {"ab", false}, {"cd", false}, {"abcd", true}}},
    };
    for (const auto& c : reads) EXPECT_EQ(ReadLines(c.bytes, c.limit), c.lines) << c.bytes;

    // A line without options gets /u or -u. Under Windows rules the first / opens the options, so
    // E:/save gives the target E:, and a slash before the > spoils the line. Under Posix rules a
    // dash opens them only after the > and a blank, so /sa-ve is a path and the -x in /a -x
    // belongs to the source. Options are cut to 20 characters, the slash included.
    struct Case {
        const PathStyle& style;
        const wchar_t* line;
        const wchar_t* completed;
        bool valid;
        const wchar_t* source;
        const wchar_t* target;
        const wchar_t* options;
    } cases[] = {
        {WindowsStyle(), L"C:\\data > E:\\save", L"C:\\data > E:\\save /u", true, L"C:\\data", L"E:\\save", L"/u"},
        {WindowsStyle(), L"C:\\d > E:\\s /us remark", L"C:\\d > E:\\s /us remark", true, L"C:\\d", L"E:\\s",
         L"/us remark"},
        {WindowsStyle(), L"a > b /123456789012345678901234", L"a > b /123456789012345678901234", true, L"a", L"b",
         L"/1234567890123456789"},
        {WindowsStyle(), L"C:\\d > E:/save", L"C:\\d > E:/save", true, L"C:\\d", L"E:", L"/save"},
        {WindowsStyle(), L"a > /?", L"a > /?", true, L"a", L"", L"/?"},
        {WindowsStyle(), L"> b /u", L"> b /u", false, L"", L"", L""},
        {WindowsStyle(), L"a b /u", L"a b /u", false, L"", L"", L""},
        {WindowsStyle(), L"a >/u", L"a >/u", false, L"", L"", L""},
        {WindowsStyle(), L"C:/d > E:\\s /u", L"C:/d > E:\\s /u", false, L"", L"", L""},
        {PosixStyle(), L"/data > /save", L"/data > /save -u", true, L"/data", L"/save", L"-u"},
        {PosixStyle(), L"/my-data > /sa-ve -us", L"/my-data > /sa-ve -us", true, L"/my-data", L"/sa-ve", L"-us"},
        {PosixStyle(), L"/a -x > /b", L"/a -x > /b -u", true, L"/a -x", L"/b", L"-u"},
        {PosixStyle(), L"/a > -us", L"/a > -us", true, L"/a", L"", L"-us"},
        {PosixStyle(), L"/a>-us", L"/a>-us -u", true, L"/a", L"-us", L"-u"},
        {PosixStyle(), L"/a >  -us", L"/a >  -us", true, L"/a", L"", L"-us"},
        {PosixStyle(), L"/a /b -us", L"/a /b -us", false, L"", L"", L""},
    };
    for (const auto& c : cases) {
        const std::wstring completed = CompleteListLine(c.line, c.style);
        EXPECT_EQ(completed, c.completed);
        const auto job = ParseListLine(completed, c.style);
        ASSERT_EQ(job.has_value(), c.valid) << c.line;
        if (!job) continue;
        EXPECT_EQ(job->source, c.source);
        EXPECT_EQ(job->target, c.target);
        EXPECT_EQ(job->options, c.options);
    }
    // A NUL would cut the paths short at every system call: a bad line,
    // wherever it stands.
    const auto nulBetween = [](const std::wstring& before, const std::wstring& after) {
        // The NUL is added as a character, since a literal with \0 inside would end there when
        // made into a wstring.
        return before + L'\0' + after;
    };
    for (const std::wstring& line : {nulBetween(L"/src > /area", L"/tgt -msz"), nulBetween(L"/s", L"rc > /area -msz"),
                                     nulBetween(L"/src > /area -ms", L"z")}) {
        EXPECT_FALSE(ParseListLine(line, PosixStyle()));
        std::wstring windows = line;
        for (wchar_t& ch : windows) ch = ch == L'/' ? L'\\' : ch == L'-' ? L'/' : ch;
        EXPECT_FALSE(ParseListLine(windows, WindowsStyle()));
    }
}

// *.* also matches a name without a dot, and report.* matches plain report. The ? needs a
// character, so ?b.* refuses b.c. Letter case is ignored for TXT and txt, but not for the accented
// pair in the last row.
TEST(MatchesMask, WindowsRules) {
    struct Case {
        const wchar_t* name;
        const wchar_t* mask;
        bool match;
    } cases[] = {
        {L"README", L"*.*", true},   {L".profile", L"*.*", true}, {L"a.TXT", L"*.txt", true},
        {L"a.txt.bak", L"*.txt", false}, {L"ab.c", L"?b.*", true}, {L"b.c", L"?b.*", false},
        {L"report", L"report.*", true}, {L"x", L"*", true},        {L"\u00e9.doc", L"\u00c9.doc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.mask;
}

}  // namespace
}  // namespace zunda

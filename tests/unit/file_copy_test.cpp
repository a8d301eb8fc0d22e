#include "fileops/file_copy.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "sync/target_steps.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using testing::FileTimeAt;
using testing::kBaseSeconds;
using testing::kBefore1980;
using testing::LastName;
using testing::Names;
using testing::SyncTree;

class FileCopyTest : public SyncTree {
protected:
    CopyResult Copy(double& bytes) {
        const auto dst = Hold();
        const CopyOutcome copy =
            CopyFileContents(os, P(L"src/f"), *dst->dir, L"f", P(L"dst/f"), [this] { run.console.WriteText(L"."); });
        bytes = copy.bytes;
        return copy.result;
    }
};

TEST_F(FileCopyTest, OneDotPerThirtyTwoCyclesTheEmptyLastOneIncluded) {
    struct Case {
        std::size_t blocks;
        std::size_t extra;
        // A cycle is one read, and the read that finds the end counts too. 30 blocks make 31
        // cycles and no dot; one byte more makes 32 and the first dot. 31 full blocks also reach
        // 32 through the empty read, and 64 blocks make 65 cycles, hence two dots.
        const wchar_t* dots;
    } cases[] = {
        {0, 0, L""},   {0, 1, L""},   {30, 0, L""},   {30, 1, L"."},
        {31, 0, L"."}, {32, 0, L"."}, {63, 1, L".."}, {64, 0, L".."},
    };
    for (const auto& c : cases) {
        const std::size_t size = c.blocks * kCopyBlock + c.extra;
        SCOPED_TRACE(size);
        Fresh();
        std::string content(size, '\0');
        // i * 7 alone repeats every 256 bytes, so blocks of a multiple of that size would all be
        // equal. Adding i / 251 shifts the pattern slowly, so that a block repeated or swapped
        // changes the content.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        File(L"src/f", content);
        double bytes = -1;
        EXPECT_EQ(Copy(bytes), CopyResult::CopyDone);
        EXPECT_EQ(os.out, c.dots);
        EXPECT_EQ(bytes, static_cast<double>(size));
        EXPECT_EQ(Content(L"dst/f"), content);
        EXPECT_EQ(Tree(L"dst"), Names{L"f"});
    }
}

TEST_F(FileCopyTest, NewCopyIsStampedInAHiddenTemporaryBeforeItTakesThePlace) {
    File(L"src/f", "abc", 1);  // an odd second: the copy gets the even step below it
    ReadOnly(L"src/f");
    File(L"dst/f", "older and longer", -10);
    double bytes = 0;
    EXPECT_EQ(Copy(bytes), CopyResult::CopyDone);
    EXPECT_EQ(bytes, 3.0);
    EXPECT_EQ(Content(L"dst/f"), "abc");
    EXPECT_EQ(Time(L"dst/f"), FileTimeAt(kBaseSeconds));
    EXPECT_TRUE(IsReadOnly(L"dst/f"));
    EXPECT_EQ(os.calls, (Names{L"SetTime", L"CopyAttributes", L"PutInPlace", L"ConfirmTime"}));
    // Beside the target, under a hidden name of the temporary form.
    EXPECT_EQ(os.tempDir, P(L"dst"));
    EXPECT_TRUE(IsTemporaryName(os.tempName, os.Style())) << os.tempName;
    if (os.Style().windows) {
        EXPECT_NE(os.tempAttributesAtCreate & AttrHidden, 0u);
    }
    EXPECT_EQ(Tree(L"dst"), Names{L"f"});
}

// A time that does not hold is said; attributes that cannot be set, and a
// time without packed form, are silent.
TEST_F(FileCopyTest, StampFailures) {
    struct Case {
        const char* name;
        bool failSetTime, timeNeverHolds, failCopyAttributes;
        std::int64_t sourceAge;
        bool sourceTime;  // the copy carries the source's time
        CopyResult result;
    } cases[] = {
        {"time does not hold", true, true, false, 0, false, CopyResult::CopyTimeNotKept},
        {"attributes cannot be set", false, false, true, 0, true, CopyResult::CopyDone},
        {"source before 1980", false, false, false, kBefore1980, false, CopyResult::CopyDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        File(L"src/f", "new", c.sourceAge);
        File(L"dst/f", "old", -10);
        // Faults are keyed by the final path dst/f, although the stamping happens on the
        // temporary.
        if (c.failSetTime) os.faults.failSetTime.insert(P(L"dst/f"));
        if (c.timeNeverHolds) os.faults.timeNeverHolds.insert(P(L"dst/f"));
        if (c.failCopyAttributes) os.faults.failCopyAttributes.insert(P(L"dst/f"));
        double bytes = 0;
        EXPECT_EQ(Copy(bytes), c.result);
        EXPECT_EQ(os.out, L"");
        EXPECT_EQ(Content(L"dst/f"), "new");
        EXPECT_EQ(Tree(L"dst"), Names{L"f"});
        if (c.sourceTime) {
            EXPECT_EQ(Time(L"dst/f"), Time(L"src/f"));
        } else {
            // The time of the copy, which is later than any time of the test.
            EXPECT_GT(Time(L"dst/f"), FileTimeAt(kBaseSeconds));
        }
    }
}

TEST_F(FileCopyTest, ResetFileAttributesOnlyWhereSomethingStopsTheCopy) {
    File(L"plain", "p");
    File(L"locked", "l");
    ReadOnly(L"locked");
    File(L".hidden", "h");
    Dir(L"dir");
    struct Case {
        const wchar_t* rel;
        bool notice;
    } cases[] = {{L"missing", false}, {L"dir", false}, {L"plain", false}, {L"locked", true}, {L".hidden", true}};
    const auto top = Hold(L"");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        os.out.clear();
        const bool isFile = std::wstring(c.rel) != L"missing" && std::wstring(c.rel) != L"dir";
        EXPECT_EQ(UnlockTarget(run.Pass(), top->level, c.rel), isFile);
        EXPECT_EQ(os.out, c.notice ? Line(L"\r# Attrib. reset hidden/system/r.only: " + P(c.rel)) : L"");
    }
    EXPECT_FALSE(IsReadOnly(L"locked"));
}

TEST_F(FileCopyTest, ReadOnlyTargetIsReplacedAndReadOnlyAgain) {
    File(L"src/f", "new", 10);
    ReadOnly(L"src/f");
    File(L"dst/f", "old");
    ReadOnly(L"dst/f");
    Options(L"/u");
    Pass();
    EXPECT_EQ(os.out, Line(L"\r  }" + P(L"dst/f")) + Line(L"\r# Attrib. reset hidden/system/r.only: " + P(L"dst/f")));
    EXPECT_EQ(Content(L"dst/f"), "new");
    EXPECT_TRUE(IsReadOnly(L"dst/f"));
    EXPECT_EQ(run.totals.FilesTransferred, 1);
}

TEST_F(FileCopyTest, SameSpellingIsSamePathAndNothingIsOpened) {
    File(L"src/f", "keep");
    std::vector<std::wstring> spellings = {P(L"src/f")};
    if (os.Style().windows) spellings.push_back(AsciiUpper(P(L"src/f")));
    const auto src = Hold(L"src");
    for (const auto& other : spellings) {
        const CopyOutcome copy = CopyFileContents(os, P(L"src/f"), *src->dir, LastName(other), other, [] {});
        EXPECT_EQ(copy.result, CopyResult::CopySamePath);
        EXPECT_EQ(copy.bytes, 0.0);
        EXPECT_TRUE(os.tempDir.empty());
        EXPECT_EQ(Content(L"src/f"), "keep");
    }
}

// The same file under another name: the copy must never empty its own source.
TEST_F(FileCopyTest, SameFileThroughALinkIsSamePath) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& existing, const fs::path& link, std::error_code& error);
    } cases[] = {
        {"hard link",
         [](const fs::path& e, const fs::path& l, std::error_code& err) { fs::create_hard_link(e, l, err); }},
        {"symbolic link",
         [](const fs::path& e, const fs::path& l, std::error_code& err) { fs::create_symlink(e, l, err); }},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        File(L"src/f", "keep");
        std::error_code error;
        c.make(F(L"src/f"), F(L"dst/f"), error);
        // Where a link cannot be made the case is passed over; made counts those that ran, so the
        // test is skipped when none did.
        if (error) continue;
        ++made;
        double bytes = 0;
        EXPECT_EQ(Copy(bytes), CopyResult::CopySamePath);
        EXPECT_EQ(Content(L"src/f"), "keep");

        Options(L"/c");
        Pass();
        // The pass writes its = line before it tries the copy, so the refusal follows as a second
        // line and counts as one error.
        EXPECT_EQ(os.out,
                  Line(L"\r  =" + P(L"dst/f")) + Warning(L"Unable to copy: " + P(L"src/f") + L" ---> " + P(L"dst/f")));
        EXPECT_EQ(Content(L"src/f"), "keep");
        EXPECT_EQ(Tree(L"dst"), Names{L"f"});
        EXPECT_EQ(run.totals.ErrorCount, 1);
    }
    if (made == 0) GTEST_SKIP() << "no links here";
}

TEST_F(FileCopyTest, LinkPlantedAtTheTargetIsReplacedNotWrittenThrough) {
    File(L"victim", "victim");
    File(L"src/f", "new");
    std::error_code error;
    fs::create_symlink(F(L"victim"), F(L"dst/f"), error);
    if (error) GTEST_SKIP() << "no links here";
    double bytes = 0;
    EXPECT_EQ(Copy(bytes), CopyResult::CopyDone);
    // is_symlink looks at the entry itself and not at what it points to, so this shows that the
    // link has gone.
    EXPECT_FALSE(fs::is_symlink(F(L"dst/f")));
    EXPECT_EQ(Content(L"dst/f"), "new");
    EXPECT_EQ(Content(L"victim"), "victim");
}

}  // namespace
}  // namespace zunda

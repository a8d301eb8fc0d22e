/*
 * Checks how an entry is moved out of the way under an old-version name, either beside itself with
 * the stamp before its extension or into a stamped directory below @bak@. Tests make the files,
 * call Options and then Keep, whose result says whether the name in dst is free afterwards. A
 * failure shows only in that result: no line is printed and no error counted.
 */
#include "fileops/old_versions.h"

#include <gtest/gtest.h>

#include "sync/target_steps.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using testing::kBaseSeconds;
using testing::LocalStamp;
using testing::Names;
using testing::SyncTree;

class OldVersionsTest : public SyncTree {
protected:
    // Keeps dst/name.
    bool Keep(bool beside, const std::wstring& name, DateStamp stampKind = DateStamp::DateAndTime) {
        // Set after the test's Options call and just before the move, whose target name depends on
        // it.
        run.settings.StampKind = stampKind;
        const auto dst = Hold();
        // The last argument asks for the old-versions directory, the opposite of beside.
        return KeepOldVersion(run.Pass(), dst->level, name, !beside).pathFree;
    }
};

TEST_F(OldVersionsTest, AnEarlierOldVersionOfTheSameNameGivesWay) {
    // With the date alone as stamp, two versions kept on one day get the same name, which is the
    // clash wanted here.
    const std::wstring date = LocalStamp(kBaseSeconds, true);
    struct Case {
        bool beside;
        std::wstring kept;
        Names tree;
    } cases[] = {
        {true, L"dst/f@bak@" + date + L".txt", {L"f@bak@" + date + L".txt"}},
        {false, L"dst/@bak@/[2024-06-10]/f.txt", {L"@bak@/", L"@bak@/[2024-06-10]/", L"@bak@/[2024-06-10]/f.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beside);
        Fresh();
        File(L"dst/f.txt", "second");
        File(c.kept, "first");
        Options(L"/z");
        EXPECT_TRUE(Keep(c.beside, L"f.txt", DateStamp::DateOnly));
        EXPECT_EQ(os.out, Line(L"\r  ^" + P(c.kept)));
        EXPECT_EQ(Content(c.kept), "second");
        EXPECT_EQ(Tree(L"dst"), c.tree);
        // The one removal is the earlier version, as a move does not replace what stands at its
        // goal; f.txt itself leaves by the move.
        EXPECT_EQ(os.removals.size(), 1u);
    }
}

TEST_F(OldVersionsTest, ADirectoryMovesWholeIntoTheOldVersionsDirectory) {
    File(L"dst/old/deep/x", "x");
    Options(L"/z");
    EXPECT_TRUE(Keep(false, L"old"));
    const std::wstring kept = L"dst/@bak@/[2024-06-10_08-30-15]/old";
    EXPECT_EQ(os.out, Line(L"\r  ^" + P(kept)));
    EXPECT_EQ(Content(kept + L"/deep/x"), "x");
    // The five are @bak@, the stamped directory, old, deep and x, so nothing is left at dst/old.
    EXPECT_EQ(Tree(L"dst").size(), 5u);
}

TEST_F(OldVersionsTest, QuietKeepsWithoutALine) {
    for (const bool beside : {true, false}) {
        Fresh();
        File(L"dst/f.txt", "f");
        Options(L"/qz");
        EXPECT_TRUE(Keep(beside, L"f.txt"));
        EXPECT_EQ(os.out, L"");
        EXPECT_FALSE(fs::exists(F(L"dst/f.txt")));
    }
}

TEST_F(OldVersionsTest, AnEntryThatStaysGivesFalseAndNoLine) {
    const std::wstring stamp = LocalStamp(kBaseSeconds, false);
    struct Case {
        const char* name;
        bool beside;
        bool failMove;
        const wchar_t* blocker;  // a directory where the old version would go
    } cases[] = {
        {"move beside fails", true, true, nullptr},
        {"move into the directory fails", false, true, nullptr},
        {"a directory bears the old-version name", true, false, L"dst/f@bak@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        File(L"dst/f.txt", "f");
        // The path goes through the old-version name, which makes that name a directory. Unlike
        // the earlier file in the first test, it does not give way and keeps its content.
        if (c.blocker) File(c.blocker + stamp + L".txt/inside", "i");
        if (c.failMove) os.faults.failMoveFrom = {P(L"dst/f.txt")};
        Options(L"/z");
        EXPECT_FALSE(Keep(c.beside, L"f.txt"));
        EXPECT_EQ(os.out, L"");
        EXPECT_EQ(Content(L"dst/f.txt"), "f");
        // Counting is left to the caller: in the mirror pass a failed move does give a warning and
        // an error.
        EXPECT_EQ(run.totals.ErrorCount, 0);
        if (c.blocker) {
            EXPECT_EQ(Content(c.blocker + stamp + L".txt/inside"), "i");
        }
    }
}

// A name where nothing stands is already free, so the answer is true, and no @bak@ directory or
// line comes of it.
TEST_F(OldVersionsTest, NothingToKeepBesideIsNoFailure) {
    Options(L"/z");
    EXPECT_TRUE(Keep(true, L"missing.txt"));
    EXPECT_EQ(os.out, L"");
    EXPECT_EQ(Tree(L"dst"), Names{});
}

}  // namespace
}  // namespace zunda

/*
 * Runs the mirror step, which clears from a target directory what its source lacks, and checks the
 * exact text printed and what is left on disk. In the looped tests a case starts with Fresh, makes
 * its files, sets the mode with Options and only then runs the pass, so that no case sees the
 * files or faults of the one before. Mirror() calls the deletion pass alone; the last two tests go
 * through DirectoryPass and Pass(), where copying follows the deletions.
 */
#include "sync/mirror_pass.h"

#include <gtest/gtest.h>

#include "sync/directory_pass.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using testing::Names;
using testing::SyncTree;

class MirrorPassTest : public SyncTree {
protected:
    // Output is compared whole, so spacing counts: one space after DELETE:, two after DEL_DIR:.
    std::wstring Del(const std::wstring& rel) { return Line(L"\r  *DELETE: " + P(rel)); }
    std::wstring DelDir(const std::wstring& rel) { return Line(L"\r  $DEL_DIR:  " + P(rel)); }
    // Unlike its neighbours it takes a name relative to dst: Kept(L"fd") goes with
    // DelDir(L"dst/fd"). The stamp is written out, so the run's clock must stand at that second.
    std::wstring Kept(const std::wstring& rel) { return Line(L"\r  ^" + P(L"dst/@bak@/[2024-06-10_08-30-15]/" + rel)); }
    std::wstring NotRemoved(const std::wstring& rel) { return Line(L"\r# DIR NOT REMOVED: " + P(rel)); }
    static std::wstring SkipBak() { return Line(L" #Skip deleting old versions directory: @bak@"); }
    // Trees are compared in order. In the /msiz row the stamped names are appended after
    // @bak@/old.txt, but '[' sorts before 'o', so that list has to be sorted first.
    static Names Sorted(Names names) {
        std::sort(names.begin(), names.end());
        return names;
    }
    void Mirror(const std::wstring& mask = L"*.*") {
        static const std::vector<FileIdentity> none;
        // Held in a local for the whole call, since the pass works on the level inside it.
        const auto dst = Hold();
        // The guard's two lists are empty, so a target that holds the source is not tried here but
        // through DirectoryPass below. The source handle is a temporary that lives until the call
        // returns.
        MirrorDeletionPass(run.Pass(), SourceGuard{none, none}, mask, P(L"src"), *os.OpenDirectory(P(L"src"), nullptr),
                           dst->level);
    }
};

TEST_F(MirrorPassTest, RemovesWhatTheSourceLacks) {
    // With /msz and *.* the 13 entries become the 6 of mirrored: a.txt, keep and .keep have
    // namesakes in the source, .hid is hidden and @bak@ is passed over.
    const Names untouched = {L".hid",     L".keep",    L"@bak@/",   L"@bak@/old.txt", L"a.txt", L"fd/", L"fd/x",
                             L"gone.doc", L"gone.txt", L"gonedir/", L"gonedir/f.txt", L"keep/", L"kind"};
    const Names mirrored = {L".hid", L".keep", L"@bak@/", L"@bak@/old.txt", L"a.txt", L"keep/"};
    const std::wstring stampDir = L"@bak@/[2024-06-10_08-30-15]/";
    // The rows show what each letter changes: without s no directory is touched, h also takes .hid
    // once its attributes are reset, q drops the deletion lines but not the note on @bak@, o
    // prints the lines and deletes nothing, and i moves what goes into the stamped directory. With
    // o and i together there are no ^ lines. Under *.txt even gonedir/f.txt stays, although its
    // name fits the mask.
    struct Case {
        const wchar_t* mode;
        const wchar_t* mask;
        std::wstring out;
        Names tree;
    } cases[] = {
        {L"/msz", L"*.*",
         Del(L"dst/gone.doc") + Del(L"dst/gone.txt") + Del(L"dst/kind") + SkipBak() + DelDir(L"dst/fd") +
             DelDir(L"dst/gonedir"),
         mirrored},
        // Only names of the mask go; directories may hold files of other names.
        {L"/msz",
         L"*.txt",
         Del(L"dst/gone.txt") + SkipBak() + NotRemoved(L"dst/fd") + NotRemoved(L"dst/gonedir"),
         {L".hid", L".keep", L"@bak@/", L"@bak@/old.txt", L"a.txt", L"fd/", L"fd/x", L"gone.doc", L"gonedir/",
          L"gonedir/f.txt", L"keep/", L"kind"}},
        {L"/mz",
         L"*.*",
         Del(L"dst/gone.doc") + Del(L"dst/gone.txt") + Del(L"dst/kind"),
         {L".hid", L".keep", L"@bak@/", L"@bak@/old.txt", L"a.txt", L"fd/", L"fd/x", L"gonedir/", L"gonedir/f.txt",
          L"keep/"}},
        {L"/mshz",
         L"*.*",
         Line(L"\r# Attrib. reset hidden/system/r.only: " + P(L"dst/.hid")) + Del(L"dst/.hid") + Del(L"dst/gone.doc") +
             Del(L"dst/gone.txt") + Del(L"dst/kind") + SkipBak() + DelDir(L"dst/fd") + DelDir(L"dst/gonedir"),
         {L".keep", L"@bak@/", L"@bak@/old.txt", L"a.txt", L"keep/"}},
        {L"/msqz", L"*.*", SkipBak(), mirrored},
        {L"/msoz", L"*.*",
         Del(L"dst/gone.doc") + Del(L"dst/gone.txt") + Del(L"dst/kind") + SkipBak() + DelDir(L"dst/fd") +
             DelDir(L"dst/gonedir"),
         untouched},
        {L"/msoiz", L"*.*",
         Del(L"dst/gone.doc") + Del(L"dst/gone.txt") + Del(L"dst/kind") + SkipBak() + DelDir(L"dst/fd") +
             DelDir(L"dst/gonedir"),
         untouched},
        // The old-versions directory made for the files shows up among the
        // directories and is passed over.
        {L"/msiz", L"*.*",
         Kept(L"gone.doc") + Del(L"dst/gone.doc") + Kept(L"gone.txt") + Del(L"dst/gone.txt") + Kept(L"kind") +
             Del(L"dst/kind") + SkipBak() + Kept(L"fd") + DelDir(L"dst/fd") + Kept(L"gonedir") + DelDir(L"dst/gonedir"),
         Sorted({L".hid", L".keep", L"@bak@/", L"@bak@/old.txt", L"a.txt", L"keep/", stampDir, stampDir + L"fd/",
                 stampDir + L"fd/x", stampDir + L"gone.doc", stampDir + L"gone.txt", stampDir + L"gonedir/",
                 stampDir + L"gonedir/f.txt", stampDir + L"kind"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.mask);
        Fresh();
        // kind: a directory in the source, a file in the target; fd the other
        // way round. Neither counts as a namesake.
        for (const wchar_t* rel : {L"src/a.txt", L"src/fd", L"src/.keep"}) File(rel, "s");
        // An empty source directory is enough to keep its namesake: dst/keep holds nothing and
        // still stays.
        for (const wchar_t* rel : {L"src/keep", L"src/kind"}) Dir(rel);
        for (const wchar_t* rel : {L"dst/a.txt", L"dst/gone.txt", L"dst/gone.doc", L"dst/kind", L"dst/fd/x",
                                   L"dst/gonedir/f.txt", L"dst/@bak@/old.txt", L"dst/.hid", L"dst/.keep"}) {
            File(rel, "t");
        }
        Dir(L"dst/keep");
        // Checked before the pass, so that a leftover of the previous case or a missing file is
        // not blamed on the mirroring.
        ASSERT_EQ(Tree(L"dst"), untouched);
        Options(c.mode);
        Mirror(c.mask);
        EXPECT_EQ(os.out, c.out);
        EXPECT_EQ(Tree(L"dst"), c.tree);
        // Holds for the *.txt row too: a directory that stays because of the mask gets its own
        // line but is no error.
        EXPECT_EQ(run.totals.ErrorCount, 0);
        // Names met while deleting are not counted as files seen.
        EXPECT_EQ(run.totals.FilesSeen, 0);
    }
}

TEST_F(MirrorPassTest, WhatStaysIsAWarningNeverADeletionLine) {
    const std::wstring file = L"dst/gone.txt";
    const std::wstring dir = L"dst/gonedir";
    // The two flags are independent: a failure on the file does not stop the directory after it
    // from being tried, and the other way round. Warnings come out under q as well.
    struct Case {
        const wchar_t* mode;
        bool failFile, failDir;
        bool byMove;  // the move into the old-versions directory fails
        std::wstring out;
        Names tree;
    } cases[] = {
        {L"/msz", true, false, false, Warning(L"Unable to delete: " + P(file)) + DelDir(dir), {L"a.txt", L"gone.txt"}},
        {L"/msz",
         false,
         true,
         false,
         Del(file) + Warning(L"Unable to delete: " + P(dir)),
         {L"a.txt", L"gonedir/", L"gonedir/f.txt"}},
        {L"/msqz",
         true,
         true,
         false,
         Warning(L"Unable to delete: " + P(file)) + Warning(L"Unable to delete: " + P(dir)),
         {L"a.txt", L"gone.txt", L"gonedir/", L"gonedir/f.txt"}},
        {L"/msiz",
         true,
         true,
         true,
         Warning(L"Unable to delete: " + P(file)) + SkipBak() + Warning(L"Unable to delete: " + P(dir)),
         {L"@bak@/", L"@bak@/[2024-06-10_08-30-15]/", L"a.txt", L"gone.txt", L"gonedir/", L"gonedir/f.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << c.failFile << c.failDir);
        Fresh();
        File(L"src/a.txt", "s");
        File(L"dst/a.txt", "t");
        File(file, "t");
        File(dir + L"/f.txt", "t");
        // A reference, so that the inserts reach the platform's own set. With byMove only the move
        // fails while removal would still work; that both entries stay shows that nothing is
        // deleted when its old version could not be kept.
        auto& failed = c.byMove ? os.faults.failMoveFrom : os.faults.failRemoveEntry;
        if (c.failFile) failed.insert(P(file));
        if (c.failDir) failed.insert(P(dir));
        Options(c.mode);
        Mirror();
        EXPECT_EQ(os.out, c.out);
        EXPECT_EQ(Tree(L"dst"), c.tree);
        // One error for each entry that stays: 1 in the first two rows, 2 in the others.
        EXPECT_EQ(run.totals.ErrorCount, static_cast<int>(c.failFile) + static_cast<int>(c.failDir));
    }
}

TEST_F(MirrorPassTest, TargetSubdirectoryThatHoldsTheSourceStays) {
    // The directory inner is the source itself in the first round and its parent in the second;
    // either way deleting it would take the source along.
    for (const wchar_t* source : {L"dst/inner", L"dst/inner/src"}) {
        SCOPED_TRACE(source);
        Fresh();
        File(source + std::wstring(L"/a.txt"), "a");
        File(L"dst/old.txt", "o");
        Options(L"/msz");
        // The whole directory pass is needed here, as Mirror() hands over an empty guard.
        DirectoryPass(run.Pass(), L"*.*", P(source), P(L"dst"));
        EXPECT_EQ(os.out, Del(L"dst/old.txt") + Line(L" #Skip deleting source directory: inner") +
                              Line(L"\r  +" + P(L"dst/a.txt")));
        EXPECT_EQ(Content(source + std::wstring(L"/a.txt")), "a");
        EXPECT_EQ(run.totals.ErrorCount, 0);
    }
}

// Without i, an old version kept beside its file is an extra like any other and goes. Deletions
// come before copies within each directory, not over the whole job: those of dst/sub follow the
// copy of dst/f.txt.
TEST_F(MirrorPassTest, MirroringJobReplacesNewerTargetsAndRemovesOldVersionsBeside) {
    File(L"src/f.txt", "older source");
    File(L"dst/f.txt", "newer target", 10);
    File(L"dst/f@bak@2020-01-01.txt", "kept by an earlier job");
    File(L"src/sub/g.txt", "g");
    File(L"dst/sub/extra.txt", "e");
    Options(L"/msz");
    Pass();
    EXPECT_EQ(os.out, Del(L"dst/f@bak@2020-01-01.txt") + Line(L"\r  {" + P(L"dst/f.txt")) + Del(L"dst/sub/extra.txt") +
                          Line(L"\r  +" + P(L"dst/sub/g.txt")));
    EXPECT_EQ(Tree(L"dst"), (Names{L"f.txt", L"sub/", L"sub/g.txt"}));
    EXPECT_EQ(Content(L"dst/f.txt"), "older source");
}

}  // namespace
}  // namespace zunda

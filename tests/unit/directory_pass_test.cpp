#include "sync/directory_pass.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fileops/file_age.h"
#include "fileops/file_copy.h"
#include "platform/paths.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using testing::FaultyPlatform;
using testing::kBefore1980;
using testing::LocalStamp;
using testing::Names;
using testing::SyncTree;

using DirectoryPassTest = SyncTree;

TEST_F(DirectoryPassTest, DecisionByModeAndAge) {
    // These values index signs, targetAges and transfers, so the four lists must keep the same
    // order.
    enum { Missing, SourceIsNewer, SourceIsOlder, SameAge };
    const wchar_t signs[] = {L'+', L'}', L'{', L'='};
    // The source has age 0, so a target at -10 makes the source newer and one at 10 makes it
    // older. The entry for Missing is not used, as no target is made then.
    const std::int64_t targetAges[] = {0, -10, 10, 0};
    struct Case {
        const wchar_t* mode;
        // Columns follow the enum. /r replaces older targets but adds nothing, /a adds but
        // replaces nothing, /u and a bare / do both, /mz also overwrites newer targets, and /c
        // copies in all four states.
        bool transfers[4];
    } cases[] = {
        {L"/r", {false, true, false, false}}, {L"/a", {true, false, false, false}}, {L"/u", {true, true, false, false}},
        {L"/", {true, true, false, false}},   {L"/mz", {true, true, true, false}},  {L"/c", {true, true, true, true}},
    };
    for (const auto& c : cases) {
        for (int state = Missing; state <= SameAge; ++state) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " state " << state);
            Fresh();
            File(L"src/f.txt", "source");
            if (state != Missing) File(L"dst/f.txt", "old", targetAges[state]);
            // Read before the pass, so that a skipped target can be shown to keep its time as well
            // as its content.
            const auto targetTime = state != Missing ? Time(L"dst/f.txt") : fs::file_time_type{};
            Options(c.mode);
            Pass();

            const bool transferred = c.transfers[state];
            EXPECT_EQ(os.out, transferred ? Listed(signs[state], L"dst/f.txt") : L"");
            EXPECT_EQ(run.totals.FilesSeen, 1);
            EXPECT_EQ(run.totals.FilesTransferred, transferred ? 1 : 0);
            // The content "source" is 6 bytes long.
            EXPECT_EQ(run.totals.BytesTransferred, transferred ? 6.0 : 0.0);
            EXPECT_EQ(run.totals.ErrorCount, 0);
            if (transferred) {
                EXPECT_EQ(Content(L"dst/f.txt"), "source");
                // The copy takes over the source's time. Without that, a later /u pass could not
                // find the pair to be of the same age and skip it.
                EXPECT_EQ(Time(L"dst/f.txt"), Time(L"src/f.txt"));
            } else if (state != Missing) {
                EXPECT_EQ(Content(L"dst/f.txt"), "old");
                EXPECT_EQ(Time(L"dst/f.txt"), targetTime);
            } else {
                EXPECT_EQ(Tree(L"dst"), Names{});
            }
        }
    }
}

// Times are cut down to two-second steps before they are compared. Offsets 0 and 1 share a step
// and count as the same, while 1 and 2 lie in different steps although they are also one second
// apart. Offset -1 falls in the step before 0.
TEST_F(DirectoryPassTest, AgesCompareInTwoSecondSteps) {
    // Far beyond the 400 days that the table uses as its largest real offset, so the marker cannot
    // be mistaken for an age.
    const std::int64_t none = 1LL << 40;  // no such entry
    const std::int64_t dir = none + 1;    // a directory of that name
    // A target without a usable age counts as missing, whatever the source is: no entry, a
    // directory of that name, or a time before 1980. If just the source lacks an age, the target
    // counts as newer, so an update does not overwrite it.
    struct Case {
        std::int64_t source, target;
        AgeRelation relation;
    } cases[] = {
        {0, 1, AgeRelation::Same},
        {1, 0, AgeRelation::Same},
        {2, 1, AgeRelation::SourceNewer},
        {1, 2, AgeRelation::TargetNewer},
        {-1, 0, AgeRelation::TargetNewer},
        {0, -1, AgeRelation::SourceNewer},
        {3600 * 24 * 400, 0, AgeRelation::SourceNewer},
        {0, none, AgeRelation::TargetMissing},
        {none, none, AgeRelation::TargetMissing},
        {0, dir, AgeRelation::TargetMissing},
        {0, kBefore1980, AgeRelation::TargetMissing},
        {none, 0, AgeRelation::TargetNewer},
        {kBefore1980, 0, AgeRelation::TargetNewer},
        {kBefore1980, kBefore1980, AgeRelation::TargetMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << " vs " << c.target);
        Fresh();
        if (c.source != none) File(L"src/f", "s", c.source);
        if (c.target == dir) {
            Dir(L"dst/f");
        } else if (c.target != none) {
            File(L"dst/f", "t", c.target);
        }
        EXPECT_EQ(CompareFileAges(os, P(L"src/f"), P(L"dst/f")), c.relation);
    }
}

// Yes and an empty answer copy the file, No skips it, All copies it and the rest without asking
// again, and Quit ends the pass before the file is copied. Case does not matter. An answer that is
// none of these, such as "x", skips the file like No.
TEST_F(DirectoryPassTest, PromptAnswers) {
    struct Case {
        std::vector<std::wstring> input;
        const char* prompted;  // files asked for, of a, b, c
        const char* copied;
        bool ends;
    } cases[] = {
        {{L"y", L"", L"n"}, "abc", "ab", false},
        {{L"No", L"YES"}, "abc", "bc", false},  // the input ends: an empty answer
        {{L"a"}, "a", "abc", false},
        {{L"n", L"All"}, "ab", "bc", false},
        {{L"x", L"q"}, "ab", "", true},
        {{L"Q"}, "a", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "answers " << c.input.size() << " copied " << c.copied);
        Fresh();
        for (const wchar_t* name : {L"a", L"b", L"c"}) File(std::wstring(L"src/") + name, "x");
        Options(L"/up");
        os.input.assign(c.input.begin(), c.input.end());
        EXPECT_EQ(Pass(), c.ends ? Flow::QuitAtFilePrompt : Flow::Continue);

        std::wstring expected;
        Names tree;
        // Rebuilds the output in the order of the walk, with a file's question before its listing.
        // For the answers "n" and "All", a has just a question, b has a question and a listing,
        // and c has just a listing.
        for (const char* name = "abc"; *name; ++name) {
            const std::wstring n(1, static_cast<wchar_t>(*name));
            if (std::strchr(c.prompted, *name)) {
                expected += L"\r  +" + P(L"src/" + n) + L"\r\n   copy Yes-No-All-Quit ?  ";
            }
            if (std::strchr(c.copied, *name)) {
                expected += Listed(L'+', L"dst/" + n);
                tree.push_back(n);
            }
        }
        EXPECT_EQ(os.out, expected);
        EXPECT_EQ(Tree(L"dst"), tree);
        EXPECT_EQ(run.totals.FilesTransferred, static_cast<int>(tree.size()));
    }
    // The question is highlighted, the colour put back after it.
    ASSERT_GE(os.coloured.size(), 1u);
    EXPECT_EQ(os.coloured[0].attribute, 11);
    EXPECT_EQ(os.attribute, 7);
}

TEST_F(DirectoryPassTest, TestOnlyListsEverythingAndChangesNothing) {
    // With /o the quiet option does not silence the list: both modes must give the same text.
    for (const wchar_t* mode : {L"/os", L"/osq"}) {
        SCOPED_TRACE(mode);
        Fresh();
        File(L"src/a.txt", "new", 10);
        File(L"src/b.txt", "same");
        File(L"dst/a.txt", "old");
        File(L"dst/b.txt", "same");
        File(L"src/sub/deep/c.txt", "c");
        Options(mode);
        Pass();
        // b.txt has the same age on both sides and is not listed. The walk goes on below dst/sub
        // although that directory is reported and not made, so files deeper down are listed too.
        EXPECT_EQ(os.out, Line(L"\r  " + P(L"src/a.txt") + L" }" + P(L"dst/a.txt")) + Mkdir(L"dst/sub") +
                              Mkdir(L"dst/sub/deep") +
                              Line(L"\r  " + P(L"src/sub/deep/c.txt") + L" +" + P(L"dst/sub/deep/c.txt")));
        EXPECT_EQ(Tree(L"dst"), (Names{L"a.txt", L"b.txt"}));
        EXPECT_EQ(Content(L"dst/a.txt"), "old");
        EXPECT_EQ(run.totals.FilesSeen, 3);
        // Counts the files that would have been copied, a.txt and c.txt, while the byte total
        // stays 0 because no data is moved.
        EXPECT_EQ(run.totals.FilesTransferred, 2);
        EXPECT_EQ(run.totals.BytesTransferred, 0.0);
    }
}

// Quiet drops the line for a copied file, but the attribute reset, the skipped directory and the
// new directory are still reported. The read-only target has its attributes reset and is then
// replaced.
TEST_F(DirectoryPassTest, QuietKeepsNoticesSkipsAndMkdirLines) {
    File(L"src/a.txt", "new", 10);
    File(L"dst/a.txt", "old");
    ReadOnly(L"dst/a.txt");
    File(L"src/@bak@/x.txt", "x");
    File(L"src/sub/c.txt", "c");
    Options(L"/usq");
    Pass();
    EXPECT_EQ(os.out, Line(L"\r# Attrib. reset hidden/system/r.only: " + P(L"dst/a.txt")) +
                          Line(L"  #Skip old versions directory: @bak@") + Mkdir(L"dst/sub"));
    EXPECT_EQ(Content(L"dst/a.txt"), "new");
    EXPECT_EQ(Content(L"dst/sub/c.txt"), "c");
    EXPECT_EQ(run.totals.FilesTransferred, 2);
}

// The comparison respects case: @bak@ is left out with its content, while @BAK@ is walked and
// copied like an ordinary directory.
TEST_F(DirectoryPassTest, OnlyTheExactOldVersionsNameIsSkipped) {
    File(L"src/@bak@/x.txt", "x");
    File(L"src/sub/@BAK@/y.txt", "y");
    Options(L"/us");
    Pass();
    EXPECT_EQ(os.out, Line(L"  #Skip old versions directory: @bak@") + Mkdir(L"dst/sub") + Mkdir(L"dst/sub/@BAK@") +
                          Listed(L'+', L"dst/sub/@BAK@/y.txt"));
    EXPECT_EQ(Tree(L"dst"), (Names{L"sub/", L"sub/@BAK@/", L"sub/@BAK@/y.txt"}));
}

// Names that begin with a dot are hidden here. Without h a hidden file is not even counted as
// seen. The hidden directory stays out of the target in both modes, so h has no effect on it.
TEST_F(DirectoryPassTest, HiddenFilesOnlyWithHAndHiddenDirectoriesNever) {
    struct Case {
        const wchar_t* mode;
        int seen;
        Names tree;
    } cases[] = {
        {L"/us", 1, {L"vis"}},
        {L"/ush", 2, {L".hid", L"vis"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fresh();
        File(L"src/.hid", "h");
        File(L"src/vis", "v");
        File(L"src/.hdir/x", "x");
        Options(c.mode);
        Pass();
        EXPECT_EQ(run.totals.FilesSeen, c.seen);
        EXPECT_EQ(Tree(L"dst"), c.tree);
    }
}

// The read-ahead is started by the walk's own rules, and every source
// directory the walk looks into, the mirror's looks included, is opened with
// it, once.
TEST_F(DirectoryPassTest, SourceDirectoriesAreOpenedWithTheReadAheadByTheWalksRules) {
    File(L"src/a.txt", "a");
    File(L"src/sub/b.txt", "b");
    File(L"src/@bak@/old.txt", "o");
    File(L"src/.hdir/x", "x");
    File(L"dst/gone.txt", "g");
    Options(L"/msz");
    Pass();
    EXPECT_EQ(os.prefetchRules.skippedAttributes, std::uint32_t{AttrHidden | AttrSystem});
    EXPECT_EQ(os.prefetchRules.skippedName, L"@bak@");
    EXPECT_EQ(os.openedAhead, (Names{P(L"src"), P(L"src/sub")}));
}

TEST_F(DirectoryPassTest, MaskLimitsFilesNotTheWalk) {
    File(L"src/a.txt", "a");
    File(L"src/b.doc", "b");
    File(L"src/sub/c.doc", "c");
    Options(L"/us");
    Pass(L"*.txt");
    // dst/sub is made although no file in it matches the mask, because the mask is not applied to
    // directories. The two .doc files are not counted as seen.
    EXPECT_EQ(os.out, Listed(L'+', L"dst/a.txt") + Mkdir(L"dst/sub"));
    EXPECT_EQ(run.totals.FilesSeen, 1);
}

// A mask of every name reads a source folder once for its subdirectories and
// its files; a larger folder, or another mask, is listed again for its files.
// Every file is seen once, in the listing's order, either way.
TEST_F(DirectoryPassTest, SourceFolderIsListedOnceWhereItsListingHoldsTheFiles) {
    struct Case {
        int files;
        const wchar_t* mask;
        int listings;
    } cases[] = {{3, L"*.*", 1}, {3, L"*", 1}, {4097, L"*.*", 2}, {3, L"*.txt", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.files << " " << c.mask);
        Fresh();
        for (int i = 0; i < c.files; ++i) {
            const std::wstring name = L"f" + std::to_wstring(10000 + i) + L".txt";
            File(L"src/" + name, "s", -10);
            File(L"dst/" + name, "s", -10);
        }
        File(L"src/a.txt", "new");
        File(L"src/z.txt", "new");
        File(L"src/sub/x.txt", "x");
        Options(L"/us");
        Pass(c.mask);
        EXPECT_EQ(os.out, Listed(L'+', L"dst/a.txt") + Listed(L'+', L"dst/z.txt") + Mkdir(L"dst/sub") +
                              Listed(L'+', L"dst/sub/x.txt"));
        EXPECT_EQ(run.totals.FilesSeen, c.files + 3);
        EXPECT_EQ(os.searched[P(L"src")], c.listings);
    }
}

TEST_F(DirectoryPassTest, FoldersOnlyMakesDirectoriesAndTouchesNoFile) {
    File(L"src/a.txt", "a");
    File(L"src/sub/x.txt", "x");
    File(L"dst/extra.txt", "e");
    Options(L"/fmz");
    Pass();
    EXPECT_EQ(os.out, Mkdir(L"dst/sub"));
    EXPECT_EQ(run.totals.FilesSeen, 0);
    // extra.txt has no source and still stays, and neither source file is copied or counted.
    EXPECT_EQ(Tree(L"dst"), (Names{L"extra.txt", L"sub/"}));
}

TEST_F(DirectoryPassTest, ExcludeMissingTargetDirectories) {
    File(L"src/new/x.txt", "x");
    File(L"src/old/y.txt", "y");
    Dir(L"dst/old");
    Options(L"/usl");
    Pass();
    // The missing dst/new is not made, and src/new is not walked. dst/old is there, so its files
    // are copied as usual.
    EXPECT_EQ(os.out, Line(L"  #Exclude -not existing target dir.: " + P(L"dst/new")) + Listed(L'+', L"dst/old/y.txt"));
    EXPECT_EQ(Tree(L"dst"), (Names{L"old/", L"old/y.txt"}));
}

// A target subdirectory that cannot be made is passed over alone: its
// siblings after it are walked, and Q at its prompt ends the run there.
TEST_F(DirectoryPassTest, FailedMkdirPassesOverThatDirectoryAlone) {
    File(L"src/p/q1/a.txt", "a");
    File(L"src/p/q2/b.txt", "b");
    File(L"src/p/q3/c.txt", "c");
    File(L"src/r/d.txt", "d");
    const std::wstring prompt =
        L"\r\n** ERROR ** Unable to create directory: " + P(L"dst/p/q2") + L" >- Enter or Q to quit -> ";
    os.faults.failMakeDirectory = {P(L"dst/p/q2")};
    Options(L"/us");
    Pass();
    EXPECT_EQ(os.out, Mkdir(L"dst/p") + Mkdir(L"dst/p/q1") + Listed(L'+', L"dst/p/q1/a.txt") + prompt +
                          Mkdir(L"dst/p/q3") + Listed(L'+', L"dst/p/q3/c.txt") + Mkdir(L"dst/r") +
                          Listed(L'+', L"dst/r/d.txt"));
    EXPECT_EQ(run.totals.ErrorCount, 1);
    EXPECT_EQ(run.totals.FilesSeen, 3);
    EXPECT_EQ(Tree(L"dst"), (Names{L"p/", L"p/q1/", L"p/q1/a.txt", L"p/q3/", L"p/q3/c.txt", L"r/", L"r/d.txt"}));

    Fresh();
    File(L"src/p/q2/b.txt", "b");
    File(L"src/p/q3/c.txt", "c");
    os.faults.failMakeDirectory = {P(L"dst/p/q2")};
    os.input = {L"q"};
    Options(L"/us");
    EXPECT_EQ(Pass(), Flow::QuitAtErrorPrompt);
    EXPECT_EQ(os.out, Mkdir(L"dst/p") + prompt);
    EXPECT_EQ(Tree(L"dst"), (Names{L"p/"}));

    // Another run made it between the look and the making: it is there,
    // and the walk goes on in it as in one it found.
    Fresh();
    File(L"src/p/q2/b.txt", "b");
    os.faults.madeByAnother = {P(L"dst/p/q2")};
    Options(L"/us");
    EXPECT_EQ(Pass(), Flow::Continue);
    EXPECT_EQ(os.out, Mkdir(L"dst/p") + Listed(L'+', L"dst/p/q2/b.txt"));
    EXPECT_EQ(run.totals.ErrorCount, 0);
    EXPECT_EQ(Tree(L"dst"), (Names{L"p/", L"p/q2/", L"p/q2/b.txt"}));
}

// The stamp goes between the name and the extension, so report.txt becomes report@2024-06-10.txt.
// /k adds the time of day, and the 4 in /k4 cuts it off again.
TEST_F(DirectoryPassTest, DatedFileNames) {
    struct Case {
        const wchar_t* mode;
        const wchar_t* target;
    } cases[] = {
        {L"/g", L"dst/report@2024-06-10.txt"},
        {L"/k", L"dst/report@2024-06-10_08-30-15.txt"},
        {L"/k4", L"dst/report@2024-06-10.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fresh();
        File(L"src/report.txt", "r");
        Options(c.mode);
        Pass();
        EXPECT_EQ(os.out, Listed(L'+', c.target));
        EXPECT_EQ(Content(c.target), "r");
        // The same day again: the dated copy is there and of the same age,
        // and copy-all sends it anew.
        os.out.clear();
        Pass();
        EXPECT_EQ(os.out, Listed(L'=', c.target));
        // Still one file: the second pass replaced the dated copy and did not add another.
        EXPECT_EQ(Tree(L"dst").size(), 1u);
    }
}

TEST_F(DirectoryPassTest, OldVersionsOfReplacedTargets) {
    // The v options name the old version after the target's own local time, here 10 seconds before
    // the base. The stamp is computed and not written out, because it depends on the time zone of
    // the machine.
    const std::wstring stamp = LocalStamp(testing::kBaseSeconds - 10, false);
    const std::wstring date = LocalStamp(testing::kBaseSeconds - 10, true);
    // v renames the old target beside the new file, and i moves it into a directory under @bak@
    // named after the run; a 4 shortens either stamp to the date. A target newer than its source
    // is overwritten without an old version under v, but is kept under i.
    struct Case {
        const wchar_t* mode;
        std::int64_t targetAge;
        wchar_t sign;
        std::wstring kept;  // empty: overwritten without an old version
    } cases[] = {
        {L"/uvz", -10, L'}', L"dst/f@bak@" + stamp + L".txt"},
        {L"/uv4z", -10, L'}', L"dst/f@bak@" + date + L".txt"},
        {L"/uiz", -10, L'}', L"dst/@bak@/[2024-06-10_08-30-15]/f.txt"},
        {L"/ui4z", -10, L'}', L"dst/@bak@/[2024-06-10]/f.txt"},
        {L"/cvz", 0, L'=', L"dst/f@bak@" + LocalStamp(testing::kBaseSeconds, false) + L".txt"},
        {L"/mvz", 10, L'{', L""},
        {L"/miz", 10, L'{', L"dst/@bak@/[2024-06-10_08-30-15]/f.txt"},
        // No file age: the target counts as missing, and the run stamp names
        // its old version.
        {L"/uvz", kBefore1980, L'+', L"dst/f@bak@2024-06-10_08-30-15.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fresh();
        File(L"src/f.txt", "new");
        File(L"dst/f.txt", "old", c.targetAge);
        Options(c.mode);
        Pass();
        // The line for the old version comes before the line for the copy, as the target is moved
        // away first.
        EXPECT_EQ(os.out, (c.kept.empty() ? L"" : Line(L"\r  ^" + P(c.kept))) + Listed(c.sign, L"dst/f.txt"));
        EXPECT_EQ(Content(L"dst/f.txt"), "new");
        if (!c.kept.empty()) {
            EXPECT_EQ(Content(c.kept), "old");
        }
        // An overwritten target leaves 1 entry, and an old version beside it makes 2. Under @bak@
        // there are 4: @bak@ itself, the stamped directory, the old version and the new file. The
        // bracket in the path tells the last case from the second.
        EXPECT_EQ(Tree(L"dst").size(), c.kept.empty() ? 1u : c.kept.find(L"[") != std::wstring::npos ? 4u : 2u);
        EXPECT_EQ(run.totals.FilesTransferred, 1);
        EXPECT_EQ(run.totals.ErrorCount, 0);
    }
}

TEST_F(DirectoryPassTest, TargetThatCannotBeMovedAwayStays) {
    for (const wchar_t* mode : {L"/uvz", L"/uiz", L"/uvqz"}) {
        SCOPED_TRACE(mode);
        Fresh();
        File(L"src/f.txt", "new");
        File(L"dst/f.txt", "old", -10);
        const auto before = Time(L"dst/f.txt");
        os.faults.failMoveFrom = {P(L"dst/f.txt")};
        Options(mode);
        Pass();
        EXPECT_EQ(os.out, Warning(L"Unable to keep old version: " + P(L"dst/f.txt")));
        EXPECT_EQ(Content(L"dst/f.txt"), "old");
        EXPECT_EQ(Time(L"dst/f.txt"), before);
        EXPECT_EQ(run.totals.FilesTransferred, 0);
        EXPECT_EQ(run.totals.ErrorCount, 1);
        // The copy made first is gone again.
        for (const auto& name : Tree(L"dst"))
            EXPECT_FALSE(IsTemporaryName(testing::LastName(name), os.Style())) << name;
    }
}

// Every fault of a copy loses nothing: the old target stays as it was, or
// stays missing, and no temporary file is left.
TEST_F(DirectoryPassTest, FailedCopyKeepsTheOldTarget) {
    // Each fault is armed for src/f.txt or for dst/f.txt.
    using Arm = void (*)(FaultyPlatform::Faults&, const std::wstring& source, const std::wstring& target);
    const std::size_t small = 100000;
    const std::size_t large = kCopyChunk + 5000;  // more than one read
    struct Case {
        const char* name;
        Arm arm;
        std::size_t size;
        CopyResult result;
        int warning;          // 0 read, 1 write, 2 copy
        const wchar_t* dots;  // the progress written before the failure stays
    } cases[] = {
        {"source cannot be opened", [](auto& f, auto& s, auto&) { f.failOpenForRead.insert(s); }, small,
         CopyResult::CopyReadFailed, 0, L""},
        {"first read fails", [](auto& f, auto& s, auto&) { f.readsAllowed[s] = 0; }, small, CopyResult::CopyReadFailed,
         0, L""},
        {"second read fails", [](auto& f, auto& s, auto&) { f.readsAllowed[s] = 1; }, large, CopyResult::CopyReadFailed,
         0, L"."},
        {"no temporary file", [](auto& f, auto&, auto& t) { f.failCreateTemp.insert(t); }, small,
         CopyResult::CopyTargetFailed, 1, L""},
        {"write fails", [](auto& f, auto&, auto& t) { f.failWrite.insert(t); }, small, CopyResult::CopyWriteFailed, 2,
         L""},
        {"write falls short", [](auto& f, auto&, auto& t) { f.shortWrite.insert(t); }, small,
         CopyResult::CopyWriteFailed, 2, L""},
        {"closing the copy fails", [](auto& f, auto&, auto& t) { f.failCloseTemp.insert(t); }, small,
         CopyResult::CopyWriteFailed, 2, L""},
        {"the copy cannot take the place", [](auto& f, auto&, auto& t) { f.failPutInPlace.insert(t); }, small,
         CopyResult::CopyTargetFailed, 1, L""},
    };
    for (const auto& c : cases) {
        const std::string source(c.size, 's');
        for (const bool targetExists : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (targetExists ? ", target there" : ", no target"));
            Fresh();
            File(L"src/f.txt", source);
            if (targetExists) File(L"dst/f.txt", "old", -10);
            const auto before = targetExists ? Time(L"dst/f.txt") : fs::file_time_type{};
            const Names tree = Tree(L"dst");
            auto unchanged = [&] {
                EXPECT_EQ(Tree(L"dst"), tree);
                if (targetExists) {
                    EXPECT_EQ(Content(L"dst/f.txt"), "old");
                    EXPECT_EQ(Time(L"dst/f.txt"), before);
                }
                EXPECT_TRUE(Content(L"src/f.txt") == source);
            };

            c.arm(os.faults, P(L"src/f.txt"), P(L"dst/f.txt"));
            const CopyOutcome copy = CopyFileContents(os, P(L"src/f.txt"), *Hold()->dir, L"f.txt", P(L"dst/f.txt"),
                                                      [this] { run.console.WriteText(L"."); });
            EXPECT_EQ(copy.result, c.result);
            unchanged();
            EXPECT_EQ(os.out, c.dots);

            os.out.clear();
            os.faults = {};
            c.arm(os.faults, P(L"src/f.txt"), P(L"dst/f.txt"));
            Options(L"/u");
            Pass();
            const std::wstring warnings[] = {
                L"Unable to read : " + P(L"src/f.txt"),
                L"Unable to write : " + P(L"src/f.txt"),
                L"Unable to copy: " + P(L"src/f.txt") + L" ---> " + P(L"dst/f.txt"),
            };
            EXPECT_EQ(os.out, Listed(targetExists ? L'}' : L'+', L"dst/f.txt") + c.dots + Warning(warnings[c.warning]));
            unchanged();
            EXPECT_EQ(run.totals.FilesTransferred, 0);
            EXPECT_EQ(run.totals.BytesTransferred, 0.0);
            EXPECT_EQ(run.totals.ErrorCount, 1);
            EXPECT_EQ(os.pauses, std::vector<unsigned>{800});
        }
    }
}

TEST_F(DirectoryPassTest, SourceSubdirectoryThatHoldsTheTargetIsNotWalked) {
    struct Case {
        const wchar_t* target;
        // The directory left out is the one the walk meets at its own level. For the target
        // src/a/b that is src/a, so other content of src/a would not be copied either.
        const wchar_t* skipped;
        const wchar_t* mode;
    } cases[] = {
        {L"src/backup", L"src/backup", L"/us"},
        {L"src/backup", L"src/backup", L"/usq"},
        {L"src/a/b", L"src/a", L"/us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Fresh();
        File(L"src/x.txt", "x");
        Dir(c.target);
        Options(c.mode);
        // Called directly because the target lies inside the source here.
        DirectoryPass(run.Pass(), L"*.*", P(L"src"), P(c.target));
        const std::wstring copied =
            std::wstring(c.mode) == L"/usq" ? L"" : Listed(L'+', c.target + std::wstring(L"/x.txt"));
        EXPECT_EQ(os.out, copied + Line(L"  #Skip target directory: " + P(c.skipped)));
        EXPECT_EQ(Content(c.target + std::wstring(L"/x.txt")), "x");
        // Had the walk entered the target, the pass would have copied its own output into it, and
        // backup would hold another backup.
        EXPECT_EQ(Tree(c.target), Names{L"x.txt"});
    }
}

TEST_F(DirectoryPassTest, LinkLoopIsNotWalked) {
    File(L"src/sub/x.txt", "x");
    std::error_code error;
    // The link leads from src/sub back to src. Following it would give src/sub/back/sub/back and
    // so on without end.
    fs::create_directory_symlink(F(L"src"), F(L"src/sub/back"), error);
    if (error) GTEST_SKIP() << "no directory links here";
    Options(L"/us");
    Pass();
    // The loop is noticed at the link itself, before a directory for it is made in the target.
    EXPECT_EQ(os.out, Mkdir(L"dst/sub") + Listed(L'+', L"dst/sub/x.txt") +
                          Line(L"  #Skip directory loop: " + P(L"src/sub/back")));
    EXPECT_EQ(Tree(L"dst"), (Names{L"sub/", L"sub/x.txt"}));
}

// A source subdirectory that went away after its parent was listed and
// before the walk enters it is said to be unreadable, as when it is opened by
// its path.
TEST_F(DirectoryPassTest, SubdirectoryGoneBeforeTheWalkEntersIt) {
    File(L"src/sub/x.txt", "x");
    File(L"src/other/y.txt", "y");
    Options(L"/us");
    os.faults.goneAtOpenDirectory.insert(P(L"src/sub"));
    Pass();
    EXPECT_EQ(os.out, Mkdir(L"dst/other") + Listed(L'+', L"dst/other/y.txt") + Mkdir(L"dst/sub") +
                          Warning(L"Unable to read directory: " + P(L"src/sub")));
    EXPECT_EQ(run.totals.ErrorCount, 1);
    EXPECT_EQ(Tree(L"dst"), (Names{L"other/", L"other/y.txt", L"sub/"}));
}

}  // namespace
}  // namespace zunda

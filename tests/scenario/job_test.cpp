// The single job on real trees: which files each mode transfers, the names
// and directories it makes, its prompts and listings, and the source and
// target it derives from its arguments.
#include <cctype>
#include <ctime>
#include <optional>

#include "scenario/job_fixture.h"

namespace zunda_test {
namespace {

std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);

// Files missing, newer, older and of the same age on the target, one second
// apart inside one two-second step and across a step; one run per mode.
TEST_F(JobTest, EachModeTransfersItsRowOfTheDecisionTable) {
    struct File {
        std::string name;
        timespec source;
        std::optional<timespec> target;
        char sign;
    };
    const std::vector<File> files = {
        {"missing.txt", At(2020, 1, 2, 10, 0, 0), std::nullopt, '+'},
        {"newer.txt", At(2020, 1, 2, 10, 0, 10), At(2020, 1, 2, 10, 0, 0), '}'},
        {"older.txt", At(2020, 1, 2, 10, 0, 0), At(2020, 1, 2, 10, 0, 10), '{'},
        {"same.txt", At(2020, 1, 2, 10, 0, 4, 900000000), At(2020, 1, 2, 10, 0, 4), '='},
        {"tick_same.txt", At(2020, 1, 2, 10, 0, 1), At(2020, 1, 2, 10, 0, 0), '='},
        {"tick_newer.txt", At(2020, 1, 2, 10, 0, 2), At(2020, 1, 2, 10, 0, 1), '}'},
        {"tick_older.txt", At(2020, 1, 2, 10, 0, 1), At(2020, 1, 2, 10, 0, 2), '{'},
    };
    struct Mode {
        std::string code;
        std::string signs;  // the age signs the mode transfers
    };
    const std::vector<Mode> modes = {{"r", "}"}, {"a", "+"}, {"u", "+}"}, {"m", "+}{"}, {"c", "+}{="}};

    for (const auto& f : files) MakeFile("src/" + f.name, "new " + f.name, f.source);
    for (const auto& mode : modes) {
        MakeDir("to_" + mode.code);
        for (const auto& f : files)
            if (f.target) MakeFile("to_" + mode.code + "/" + f.name, "old " + f.name, *f.target);
    }
    const std::string sourceBefore = Listing("src");
    const auto order = SearchOrder("src");
    auto byName = [&](const std::string& name) {
        return *std::find_if(files.begin(), files.end(), [&](const File& f) { return f.name == name; });
    };

    for (const auto& mode : modes) {
        SCOPED_TRACE("mode " + mode.code);
        const std::string dst = "to_" + mode.code;
        std::string listing;
        int transferred = 0;
        for (const auto& name : order) {
            const File f = byName(name);
            if (mode.signs.find(f.sign) == std::string::npos) continue;
            listing += Line(f.sign, W(dst + "/" + name));
            ++transferred;
        }
        std::vector<std::string> tree;
        for (const auto& f : files) {
            if (mode.signs.find(f.sign) != std::string::npos)
                tree.push_back(FileEntry(f.name, "new " + f.name, f.source));
            else if (f.target)
                tree.push_back(FileEntry(f.name, "old " + f.name, *f.target));
        }

        const RunResult run = Run({W("src") + Sep() + "*.*", W(dst), Opt(mode.code)});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(run.out,
                  Header(W("src"), "*.*", W(dst), Opt(Upper(mode.code))) + listing + Totals(transferred, 7, "0", 0));
        EXPECT_EQ(Listing(dst), Tree(tree));
    }
    EXPECT_EQ(Listing("src"), sourceBefore);

    // Run again, update finds nothing to do: the newer target stays newer.
    const std::string updated = Listing("to_u");
    const RunResult again = Run({W("src") + Sep() + "*.*", W("to_u"), Opt("u")});
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_EQ(again.out, Header(W("src"), "*.*", W("to_u"), Opt("U")) + Totals(0, 7, "0", 0));
    EXPECT_EQ(Listing("to_u"), updated);
}

std::string DatedName(const std::string& name, const std::string& stamp) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return name + "@" + stamp;
    return name.substr(0, dot) + "@" + stamp + name.substr(dot);
}

TEST_F(JobTest, DatedFileNamesCarryTheRunStamp) {
    const std::vector<std::string> names = {"report.txt", "archive.tar.gz", "README", ".profile"};
    for (const auto& name : names) MakeFile("src/" + name, "content of " + name, kOld);
    const auto order = SearchOrder("src");

    struct Case {
        std::string code;
        bool dateOnly;
    };
    for (const Case& c : {Case{"kh", false}, Case{"gh", true}, Case{"k4h", true}}) {
        SCOPED_TRACE("options " + c.code);
        const std::string dst = "to_" + c.code;
        MakeDir(dst);
        const time_t before = std::time(nullptr);
        const RunResult run = Run({W("src") + Sep() + "*.*", W(dst), Opt(c.code)});
        const time_t after = std::time(nullptr);
        EXPECT_EQ(run.exitCode, 0) << run;

        // The stamp is read back from the tree, then must fit the run's time.
        std::string stamp;
        for (const auto& name : SearchOrder(dst))
            if (name.rfind("report@", 0) == 0 && name.size() > 11 && name.compare(name.size() - 4, 4, ".txt") == 0)
                stamp = name.substr(7, name.size() - 11);
        EXPECT_TRUE(Contains(StampsBetween(before, after, c.dateOnly), stamp)) << "stamp [" << stamp << "]";

        std::string listing;
        std::vector<std::string> tree;
        for (const auto& name : order) listing += Line('+', W(dst + "/" + DatedName(name, stamp)));
        for (const auto& name : names) tree.push_back(FileEntry(DatedName(name, stamp), "content of " + name, kOld));
        EXPECT_EQ(run.out, Header(W("src"), "*.*", W(dst), Opt(Upper(c.code))) + listing + Totals(4, 4, "0", 0));
        EXPECT_EQ(Listing(dst), Tree(tree));
    }
}

// The dated directory is made with its missing parents before the job looks
// at the target, under test-only too, where it stays empty.
TEST_F(JobTest, DatedTargetDirectoryIsMadeWithItsParents) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("src/sub/b.txt", "b", kOld);  // no recursion without s

    struct Case {
        std::string code;
        bool dateOnly;
        bool testOnly;
    };
    for (const Case& c : {Case{"d", false, false}, Case{"d4", true, false}, Case{"d4o", true, true}}) {
        SCOPED_TRACE("options " + c.code);
        const std::string dst = "made/to_" + c.code;
        const time_t before = std::time(nullptr);
        const RunResult run = Run({W("src") + Sep() + "*.*", W(dst), Opt(c.code)});
        const time_t after = std::time(nullptr);
        EXPECT_EQ(run.exitCode, 0) << run;

        const auto entries = SearchOrder(dst);
        ASSERT_EQ(entries.size(), 1u) << Listing(dst);
        const std::string dir = entries[0];
        ASSERT_GE(dir.size(), 2u);
        EXPECT_EQ(dir.front(), '[');
        EXPECT_EQ(dir.back(), ']');
        const std::string stamp = dir.substr(1, dir.size() - 2);
        EXPECT_TRUE(Contains(StampsBetween(before, after, c.dateOnly), stamp)) << "stamp [" << stamp << "]";

        const std::string dated = dst + "/" + dir;
        std::string expected = Header(W("src"), "*.*", W(dated), Opt(Upper(c.code)));
        if (c.testOnly)
            expected +=
                WaitLine() + TestLine(W("src/a.txt"), '+', W(dated + "/a.txt")) + Totals(1, 1, "0", 0) + WaitLine();
        else
            expected += Line('+', W(dated + "/a.txt")) + Totals(1, 1, "0", 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(Listing(dst),
                  c.testOnly ? Tree({dir + "/"}) : Tree({dir + "/", FileEntry(dir + "/a.txt", "a", kOld)}));
    }
}

// Answers y (the first letter counts), empty, n, anything else, a (no more
// prompts), then q, which ends the program before the totals.
TEST_F(JobTest, PerFilePromptFollowsEachAnswer) {
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt"})
        MakeFile(std::string("src/") + name, name, kOld);
    MakeDir("dst");
    MakeDir("quit");
    const auto order = SearchOrder("src");
    auto prompt = [&](const std::string& name) {
        return "\r  +" + W("src/" + name) + "\r\n   copy Yes-No-All-Quit ?  ";
    };

    // p switches q off: the listing lines stay.
    const std::vector<std::string> answers = {"yes", "", "n", "x", "a"};
    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("PQ"));
    std::vector<std::string> tree;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i < answers.size()) expected += prompt(order[i]);
        const bool copied = i >= answers.size() || answers[i] == "yes" || answers[i].empty() || answers[i] == "a";
        if (!copied) continue;
        expected += Line('+', W("dst/" + order[i]));
        tree.push_back(FileEntry(order[i], order[i], kOld));
    }
    expected += Totals(4, 6, "0", 0);
    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("pq")}, "yes\n\nn\nx\na\n");
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(Listing("dst"), Tree(tree));

    const RunResult quit = Run({W("src") + Sep() + "*.*", W("quit"), Opt("p")}, "y\nq\ny\n");
    EXPECT_EQ(quit.exitCode, 0) << quit;
    EXPECT_EQ(quit.out, Header(W("src"), "*.*", W("quit"), Opt("P")) + prompt(order[0]) +
                            Line('+', W("quit/" + order[0])) + prompt(order[1]));
    EXPECT_EQ(Listing("quit"), Tree({FileEntry(order[0], order[0], kOld)}));
}

// Test-only lists what it would do, quiet or not, announces the missing
// subdirectories and walks them, counts the files but no bytes, and changes
// nothing.
TEST_F(JobTest, TestOnlyListsEvenWhenQuietAndChangesNothing) {
    MakeFile("src/a.txt", Pattern(5000), kNew);
    MakeFile("dst/a.txt", "old a", kOld);
    MakeFile("src/sub/b.txt", "b", kOld);
    MakeFile("src/sub/deep/c.txt", "c", kOld);
    const std::string sourceBefore = Listing("src");
    const std::string targetBefore = Listing("dst");

    const RunResult run = Run({W("src"), W("dst"), Opt("osq")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, MaskAdded() + Header(W("src"), "*.*", W("dst"), Opt("OSQ")) + WaitLine() +
                           TestLine(W("src/a.txt"), '}', W("dst/a.txt")) + Mkdir(W("dst/sub")) +
                           TestLine(W("src/sub/b.txt"), '+', W("dst/sub/b.txt")) + Mkdir(W("dst/sub/deep")) +
                           TestLine(W("src/sub/deep/c.txt"), '+', W("dst/sub/deep/c.txt")) + Totals(3, 3, "0", 0) +
                           WaitLine());
    EXPECT_EQ(Listing("dst"), targetBefore);
    EXPECT_EQ(Listing("src"), sourceBefore);
}

// Quiet drops the listing lines but keeps the directory lines: the target
// made without a prompt, MKDIR, and the skipped old-versions directory (the
// marker's letter case counts).
TEST_F(JobTest, QuietCreatesTheTargetAndKeepsTheDirectoryLines) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("src/@bak@/old.txt", "old", kOld);
    MakeFile("src/sub/b.txt", "b", kOld);
    MakeFile("src/sub/@BAK@/x.txt", "x", kOld);

    std::string subdirs;
    for (const auto& name : SearchOrder("src")) {
        if (name == "@bak@") subdirs += "  #Skip old versions directory: @bak@\r\n";
        if (name == "sub") subdirs += Mkdir(W("dst/sub")) + Mkdir(W("dst/sub/@BAK@"));
    }
    const RunResult run = Run({W("src"), W("dst"), Opt("sq")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, MaskAdded() + Header(W("src"), "*.*", W("dst"), Opt("SQ")) +
                           "Target directory create: " + W("dst") + "\r\n " + subdirs + Totals(3, 3, "0", 0));
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("a.txt", "a", kOld), "sub/", FileEntry("sub/b.txt", "b", kOld),
                                    "sub/@BAK@/", FileEntry("sub/@BAK@/x.txt", "x", kOld)}));
}

// Names that begin with a dot are hidden: such files only with h, such
// directories never.
TEST_F(JobTest, HiddenFilesOnlyWithHAndHiddenDirectoriesNever) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("src/.hid", "h", kOld);
    MakeFile("src/.hdir/x.txt", "x", kOld);
    MakeFile("src/sub/b.txt", "b", kOld);
    MakeFile("src/sub/.h2", "h2", kOld);
    const auto top = SearchOrder("src");
    const auto sub = SearchOrder("src/sub");

    struct Case {
        std::string code;
        bool hidden;
    };
    for (const Case& c : {Case{"s", false}, Case{"sh", true}}) {
        SCOPED_TRACE("options " + c.code);
        const std::string dst = "to_" + c.code;
        MakeDir(dst);
        auto files = [&](const std::vector<std::string>& names, const std::string& dir, int& count) {
            std::string lines;
            for (const auto& name : names) {
                if (name == ".hdir" || name == "sub" || (name[0] == '.' && !c.hidden)) continue;
                lines += Line('+', W(dst + dir + "/" + name));
                ++count;
            }
            return lines;
        };
        int count = 0;
        std::string expected = Header(W("src"), "*.*", W(dst), Opt(Upper(c.code))) + files(top, "", count);
        expected += Mkdir(W(dst + "/sub")) + files(sub, "/sub", count);
        expected += Totals(count, count, "0", 0);

        const RunResult run = Run({W("src") + Sep() + "*.*", W(dst), Opt(c.code)});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(run.out, expected);
        std::vector<std::string> tree = {FileEntry("a.txt", "a", kOld), "sub/", FileEntry("sub/b.txt", "b", kOld)};
        if (c.hidden) {
            tree.push_back(FileEntry(".hid", "h", kOld));
            tree.push_back(FileEntry("sub/.h2", "h2", kOld));
        }
        EXPECT_EQ(Listing(dst), Tree(tree));
    }
}

TEST_F(JobTest, ExcludeMissingTargetDirectories) {
    MakeFile("src/one/a.txt", "a", kOld);
    MakeFile("src/two/b.txt", "b", kOld);
    MakeDir("dst/one");

    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("SL"));
    for (const auto& name : SearchOrder("src")) {
        if (name == "one") expected += Line('+', W("dst/one/a.txt"));
        if (name == "two") expected += "  #Exclude -not existing target dir.: " + W("dst/two") + "\r\n";
    }
    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("sl")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, expected + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("dst"), Tree({"one/", FileEntry("one/a.txt", "a", kOld)}));
}

// A read-only target and a hidden one are reset with a notice, replaced, and
// the copy is read-only again like its source.
TEST_F(JobTest, ReadOnlyAndHiddenTargetsAreResetThenReplaced) {
    MakeFile("src/a.txt", "new a", kNew);
    MakeFile("dst/a.txt", "old a", kOld);
    MakeFile("src/.cfg", "new cfg", kNew);
    MakeFile("dst/.cfg", "old cfg", kOld);
    SetMode("src/a.txt", 0444);
    SetMode("dst/a.txt", 0444);

    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("H"));
    for (const auto& name : SearchOrder("src"))
        expected += Line('}', W("dst/" + name)) + expect::ResetNotice(W("dst/" + name));
    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("h")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, expected + Totals(2, 2, "0", 0));
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("a.txt", "new a", kNew), FileEntry(".cfg", "new cfg", kNew)}));
    // The Windows build carries the read-only attribute, not the whole mode.
    if (Wine())
        EXPECT_EQ(Mode("dst/a.txt") & 0222, 0u);
    else
        EXPECT_EQ(Mode("dst/a.txt"), 0444u);
}

// An empty file copies without a dot; 31 blocks of 32768 bytes take 32
// cycles and so exactly one dot, after the listing line.
TEST_F(JobTest, ProgressDotAfterTheThirtySecondCycle) {
    const std::string big = Pattern(31 * 32768, 7);
    MakeFile("src/big.bin", big, kOld);
    MakeFile("src/empty.txt", "", kOld);
    MakeDir("dst");

    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("U"));
    for (const auto& name : SearchOrder("src"))
        expected += Line('+', W("dst/" + name)) + (name == "big.bin" ? "." : "");
    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("u")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, expected + Totals(2, 2, "992", 0));
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("big.bin", big, kOld), FileEntry("empty.txt", "", kOld)}));
}

// "=" the last component of the source, "==" the source below its root,
// "===" the same behind the root's mark; the missing target is made quietly.
TEST_F(JobTest, TargetCodesInsertPartsOfTheSource) {
    MakeFile("src/a.txt", "a", kOld);
    const std::string source = W("src");
    const std::string below = source.substr(Wine() ? 3 : 1);  // after "Z:\" or "/"
    const std::string belowOnDisk = Abs("src").substr(1);
    const std::string rootMark = Wine() ? "Z(#)" : "(#)";

    struct Case {
        std::string argument;  // the target as given
        std::string target;    // as the header shows it
        std::string onDisk;
    };
    const std::vector<Case> cases = {
        {W("eq1") + Sep() + "=", W("eq1/src"), "eq1/src"},
        {W("eq2") + Sep() + "==", W("eq2") + Sep() + below, "eq2/" + belowOnDisk},
        {W("eq3") + Sep() + "===", W("eq3") + Sep() + rootMark + Sep() + below, "eq3/" + rootMark + "/" + belowOnDisk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("target " + c.argument);
        const RunResult run = Run({source, c.argument, Opt("q")});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(run.out, MaskAdded() + Header(source, "*.*", c.target, Opt("Q")) +
                               "Target directory create: " + c.target + "\r\n " + Totals(1, 1, "0", 0));
        EXPECT_EQ(Listing(c.onDisk), Tree({FileEntry("a.txt", "a", kOld)}));
    }
}

TEST_F(JobTest, SourceSplitsIntoDirectoryAndMask) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("src/b.doc", "b", kOld);
    MakeFile("box/other.txt", "o", kOld);
    MakeFile("box/my.data/x.txt", "x", kOld);
    for (const char* dir : {"m1", "m2", "m3", "m4"}) MakeDir(dir);
    const auto order = SearchOrder("src");
    auto both = [&](const std::string& dst) {
        std::string lines;
        for (const auto& name : order) lines += Line('+', W(dst + "/" + name));
        return lines;
    };
    const std::string bothTree = Tree({FileEntry("a.txt", "a", kOld), FileEntry("b.doc", "b", kOld)});

    // A mask given.
    RunResult run = Run({W("src") + Sep() + "*.txt", W("m1"), Opt("u")});
    EXPECT_EQ(run.out, Header(W("src"), "*.txt", W("m1"), Opt("U")) + Line('+', W("m1/a.txt")) + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("m1"), Tree({FileEntry("a.txt", "a", kOld)}));

    // "." is the current directory with every file, and no mask message.
    SetWorkingDir("src");
    run = Run({".", W("m2"), Opt("u")});
    SetWorkingDir("");
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("m2"), Opt("U")) + both("m2") + Totals(2, 2, "0", 0));
    EXPECT_EQ(Listing("m2"), bothTree);

    // A last component with a dot is a mask, even when it names a directory.
    run = Run({W("box/my.data"), W("m3"), Opt("u")});
    EXPECT_EQ(run.out, Header(W("box"), "my.data", W("m3"), Opt("U")) + Totals(0, 0, "0", 0));
    EXPECT_EQ(Listing("m3"), "");

    // A trailing separator stays with the directory; the mask is added.
    run = Run({W("src") + Sep(), W("m4"), Opt("u")});
    EXPECT_EQ(run.out,
              MaskAdded() + Header(W("src") + Sep(), "*.*", W("m4"), Opt("U")) + both("m4") + Totals(2, 2, "0", 0));
    EXPECT_EQ(Listing("m4"), bothTree);
}

// The prompt for a missing target doubles as the question to make it: Enter
// makes it (with its parents) and counts one error; q ends the program.
TEST_F(JobTest, MissingTargetIsMadeAfterItsErrorPrompt) {
    MakeFile("src/a.txt", "a", kOld);
    auto prompt = [&](const std::string& dst) {
        return "\r\n** ERROR ** Target directory does not exists: " + W(dst) +
               "\r\n   press Enter to create  >- Enter or Q to quit -> ";
    };

    const RunResult made = Run({W("src"), W("new/deeper"), Opt("u")}, "\n");
    EXPECT_EQ(made.exitCode, 0) << made;
    EXPECT_EQ(made.out, MaskAdded() + Header(W("src"), "*.*", W("new/deeper"), Opt("U")) + prompt("new/deeper") +
                            Line('+', W("new/deeper/a.txt")) + Totals(1, 1, "0", 1));
    EXPECT_EQ(Listing("new"), Tree({"deeper/", FileEntry("deeper/a.txt", "a", kOld)}));

    const RunResult quit = Run({W("src"), W("never"), Opt("u")}, "q\n");
    EXPECT_EQ(quit.exitCode, 1) << quit;
    EXPECT_EQ(quit.out, MaskAdded() + Header(W("src"), "*.*", W("never"), Opt("U")) + prompt("never"));
    EXPECT_FALSE(Exists("never"));
}

// Only a lone lower-case n, blanks around it trimmed, cancels.
TEST_F(JobTest, ConfirmationCancelsOnlyOnN) {
    MakeFile("src/a.txt", "a", kOld);
    MakeDir("dst");
    const std::string start = Header(W("src"), "*.*", W("dst"), Opt("Y")) + "Execute y-n ? ";

    const RunResult cancelled = Run({W("src") + Sep() + "*.*", W("dst"), Opt("y")}, " n \n");
    EXPECT_EQ(cancelled.exitCode, 0) << cancelled;
    EXPECT_EQ(cancelled.out, start);
    EXPECT_EQ(Listing("dst"), "");

    const RunResult ran = Run({W("src") + Sep() + "*.*", W("dst"), Opt("y")}, "N\n");
    EXPECT_EQ(ran.exitCode, 0) << ran;
    EXPECT_EQ(ran.out, start + Line('+', W("dst/a.txt")) + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("a.txt", "a", kOld)}));
}

// The second pass runs from the target back to the source and counts the
// files of both sides.
TEST_F(JobTest, TwoWayJobRunsTheReversePass) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("src/c.txt", "old c", kOld);
    MakeFile("dst/b.txt", "b", kOld);
    MakeFile("dst/c.txt", "new c", kNew);

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("b")});
    EXPECT_EQ(run.exitCode, 0) << run;
    // The target's order is taken after the run: the reverse pass reads it
    // as the first pass left it and writes only into the source.
    std::string reverse;
    for (const auto& name : SearchOrder("dst")) {
        if (name == "b.txt") reverse += Line('+', W("src/b.txt"));
        if (name == "c.txt") reverse += Line('}', W("src/c.txt"));
    }
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("B")) + Line('+', W("dst/a.txt")) + "\r\nreverse " +
                           W("dst") + "  ===>  " + W("src") + "\r\n " + reverse + Totals(3, 5, "0", 0));
    const std::string both =
        Tree({FileEntry("a.txt", "a", kOld), FileEntry("b.txt", "b", kOld), FileEntry("c.txt", "new c", kNew)});
    EXPECT_EQ(Listing("src"), both);
    EXPECT_EQ(Listing("dst"), both);
}

}  // namespace
}  // namespace zunda_test

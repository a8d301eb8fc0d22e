// A job meets trees that could make it lose data or feed on itself: targets
// it cannot replace, links at target names, a target inside its source, link
// loops and files that are not regular files.
#include <sys/stat.h>
#include <unistd.h>

#include "scenario/fault_support.h"
#include "scenario/job_fixture.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);

// The copy goes to a temporary file beside the target that cannot take the
// target's place here: the directory stays, and nothing is left beside it.
TEST_F(JobTest, DirectoryAtTheTargetNameStaysAndNoTempFileIsLeft) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("dst/a.txt/inner.txt", "inner", kOld);
    const std::string before = Listing("dst");

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("u")});
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("U")) + Line('+', W("dst/a.txt")) +
                           Warning("Unable to write : " + W("src/a.txt")) + Totals(0, 1, "0", 1));
    EXPECT_EQ(Listing("dst"), before);
}

// The old file keeps its contents, its time and its mode: the source's stamp
// goes only onto a copy that succeeded. Root writes into any directory, so
// the run is the unprivileged user's.
TEST_F(FaultTest, TargetDirectoryWithoutWriteAccessKeepsTheOldFile) {
    if (Wine() && IsRoot()) GTEST_SKIP() << "Wine refuses a prefix owned by another user";
    MakeFile("src/a.txt", "new a", kNew);
    SetMode("src/a.txt", 0444);
    MakeFile("dst/a.txt", "old a", kOld);
    SetMode("dst/a.txt", 0644);
    GiveTreeToRunner();
    SetMode("dst", 0555);
    const std::string before = Listing("dst");

    const RunResult run = RunAsUser({W("src") + Sep() + "*.*", W("dst"), Opt("u")});
    SetMode("dst", 0755);
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("U")) + Line('}', W("dst/a.txt")) +
                           Warning("Unable to write : " + W("src/a.txt")) + Totals(0, 1, "0", 1));
    EXPECT_EQ(Listing("dst"), before);
    EXPECT_EQ(Mode("dst/a.txt"), 0644u);
}

// The target's own tree is never walked as part of its source, whatever quiet
// says; a dated target inside its source likewise.
TEST_F(JobTest, TargetInsideItsSourceIsSkipped) {
    MakeFile("src/a.txt", "a", kOld);
    MakeDir("src/back");

    const RunResult run = Run({W("src"), W("src/back"), Opt("sq")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, MaskAdded() + Header(W("src"), "*.*", W("src/back"), Opt("SQ")) +
                           "  #Skip target directory: " + W("src/back") + "\r\n" + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("src"), Tree({FileEntry("a.txt", "a", kOld), "back/", FileEntry("back/a.txt", "a", kOld)}));

    MakeFile("other/a.txt", "a", kOld);
    const RunResult dated = Run({W("other"), W("other/dated"), Opt("sd4")});
    EXPECT_EQ(dated.exitCode, 0) << dated;
    const auto made = SearchOrder("other/dated");
    ASSERT_EQ(made.size(), 1u) << Listing("other");
    const std::string target = "other/dated/" + made[0];
    EXPECT_EQ(dated.out, MaskAdded() + Header(W("other"), "*.*", W(target), Opt("SD4")) +
                             Line('+', W(target + "/a.txt")) + "  #Skip target directory: " + W("other/dated") +
                             "\r\n" + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("other"), Tree({FileEntry("a.txt", "a", kOld), "dated/", "dated/" + made[0] + "/",
                                      FileEntry("dated/" + made[0] + "/a.txt", "a", kOld)}));
}

// A symbolic link planted at a target name is replaced, not written through;
// a hard link or a symbolic link to the source file itself is the same file
// and is left alone, with the source. The Windows build meets the host's
// links through Wine, as plain files and directories.
TEST_F(JobTest, LinksAtTargetNamesNeverReachTheirFiles) {
    MakeFile("src/a.txt", "new a", kNew);
    MakeFile("victim.txt", "victim", kOld);
    MakeLink("dst/a.txt", Abs("victim.txt"));
    MakeFile("src/h.txt", "h", kOld);
    ASSERT_EQ(link(Abs("src/h.txt").c_str(), Abs("dst/h.txt").c_str()), 0);
    MakeFile("src/s.txt", "s", kOld);
    MakeLink("dst/s.txt", Abs("src/s.txt"));
    const std::string sourceBefore = Listing("src");

    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("C"));
    for (const auto& name : SearchOrder("src")) {
        if (name == "a.txt") expected += Line('}', W("dst/a.txt"));
        if (name == "h.txt" || name == "s.txt")
            expected += Line('=', W("dst/" + name)) +
                        Warning("Unable to copy: " + W("src/" + name) + " ---> " + W("dst/" + name));
    }
    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("c")});
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, expected + Totals(1, 3, "0", 2));
    EXPECT_EQ(Listing("src"), sourceBefore);
    EXPECT_EQ(ReadFile("victim.txt"), "victim");
    EXPECT_EQ(MTime("victim.txt").tv_sec, kOld.tv_sec);
    EXPECT_EQ(Listing("dst"),
              Tree({FileEntry("a.txt", "new a", kNew), FileEntry("h.txt", "h", kOld), "s.txt -> " + Abs("src/s.txt")}));
}

TEST_F(JobTest, TargetLinkedToTheSourceIsTheSameDirectory) {
    MakeFile("src/a.txt", "a", kOld);
    MakeLink("dst", Abs("src"));
    const std::string before = Listing();

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("c")});
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("C")) + Warning("Target directory is same as Source"));
    EXPECT_EQ(Listing(), before);
}

TEST_F(JobTest, LinkToAnAncestorIsNotWalked) {
    MakeFile("src/a.txt", "a", kOld);
    MakeFile("src/sub/b.txt", "b", kOld);
    MakeLink("src/sub/loop", "..");

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("sq")}, "");
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("SQ")) + "Target directory create: " + W("dst") + "\r\n " +
                           Mkdir(W("dst/sub")) + "  #Skip directory loop: " + W("src/sub/loop") + "\r\n" +
                           Totals(2, 2, "0", 0));
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("a.txt", "a", kOld), "sub/", FileEntry("sub/b.txt", "b", kOld)}));
}

// A FIFO counts as a system file: passed over without h, never read with it.
TEST_F(JobTest, FifoIsASystemFileThatIsNeverRead) {
    if (Wine()) GTEST_SKIP() << "POSIX FIFO";
    MakeFile("src/a.txt", "a", kOld);
    ASSERT_EQ(mkfifo(Abs("src/pipe").c_str(), 0644), 0);
    MakeDir("plain");
    MakeDir("all");

    const RunResult plain = Run({W("src") + Sep() + "*.*", W("plain"), Opt("u")});
    EXPECT_EQ(plain.exitCode, 0) << plain;
    EXPECT_EQ(plain.out,
              Header(W("src"), "*.*", W("plain"), Opt("U")) + Line('+', W("plain/a.txt")) + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("plain"), Tree({FileEntry("a.txt", "a", kOld)}));

    std::string expected = Header(W("src"), "*.*", W("all"), Opt("UH"));
    for (const auto& name : SearchOrder("src")) {
        expected += Line('+', W("all/" + name));
        if (name == "pipe") expected += Warning("Unable to read : " + W("src/pipe"));
    }
    const RunResult all = Run({W("src") + Sep() + "*.*", W("all"), Opt("uh")});
    EXPECT_EQ(all.exitCode, 2) << all;
    EXPECT_EQ(all.out, expected + Totals(1, 2, "0", 1));
    EXPECT_EQ(Listing("all"), Tree({FileEntry("a.txt", "a", kOld)}));
}

}  // namespace
}  // namespace zunda_test

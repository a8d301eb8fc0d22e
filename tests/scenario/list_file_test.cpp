// Command list files: one job per line, comments, the end marker, bad lines,
// and what ends a list early.
#include <unistd.h>

#include "scenario/expected_output.h"
#include "scenario/fault_support.h"
#include "scenario/harness.h"

namespace zunda_test {
namespace {

using expect::Header;
using expect::Line;
using expect::MaskAdded;
using expect::Totals;
using expect::Wait;
using expect::Warning;

class ListFile : public ScenarioTest {
protected:
    std::string T(const std::string& rel) const { return P(Abs(rel)); }
    std::string Processing(const std::string& path) const { return "ZUNDA - PROCESSING LIST : " + path + "\r\n"; }

    // A job line as the list echoes it: source > target, then the options.
    std::string JobLine(const std::string& source, const std::string& target, const std::string& options = "") const {
        return T(source) + " > " + T(target) + " " + (options.empty() ? Opt("u") : Opt(options));
    }

    // The usage screen with its first two lines (the program's own banner
    // and contact) as Banner() leaves them, then the "wait" prompt.
    std::string Usage() const { return "<banner>\r\n" + UsageAfterBanner(); }

    // The output with each banner and contact line pair of the usage screen
    // replaced by "<banner>": their wording is the program's own.
    static std::string Banner(std::string out) {
        const std::string tail = ", ver.5.68.0 Unicode -backup & synchronize\r\n";
        const std::string contact = std::string(28, ' ') + "e-mail: ";
        for (std::size_t at = out.find("ZUNDA,"); at != std::string::npos; at = out.find("ZUNDA,", at + 1)) {
            const auto end1 = out.find("\r\n", at);
            if (end1 == std::string::npos) break;
            const auto end2 = out.find("\r\n", end1 + 2);
            if (end2 == std::string::npos) break;
            const std::string banner = out.substr(at, end1 + 2 - at);
            const std::string second = out.substr(end1 + 2, end2 - end1 - 2);
            const bool isBanner = banner.size() > tail.size() + 6 &&
                                  banner.compare(banner.size() - tail.size(), tail.size(), tail) == 0 &&
                                  banner.find('\r') == banner.size() - 2;
            if (isBanner && second.rfind(contact, 0) == 0 && second.size() > contact.size() &&
                second.find('\r') == std::string::npos) {
                out.replace(at, end2 + 2 - at, "<banner>\r\n");
            }
        }
        return out;
    }
};

// A list beside the executable, CR LF line ends: comments are shown, blanks
// around the parts are free, a line without options gets the update code, a
// bad line is warned about and skipped, "##" ends the list. The report file of
// a job with e is rewritten by the bad-line warning after it; the echoed lines
// are not part of it.
TEST_F(ListFile, RunsEachJobLineUpToTheEndMarker) {
    UseOwnBinaryCopy();
    const timespec t0 = At(2024, 3, 1, 10, 0, 0);
    MakeFile("src1/a.txt", "a", t0);
    MakeFile("src2/b.txt", "b", t0);
    MakeFile("src3/c.txt", "c", t0);
    MakeDir("dst1");
    // A "-" inside a name does not start the options.
    MakeDir("out-b");
    const std::string jobs = std::string("# nightly run\r\n") + T("src1") + " > " + T("dst1") + "\r\n" + "   " +
                             T("src2") + "   >   " + T("out-b") + "   " + Opt("ue") + "   \r\n" + "\r\n" +
                             "just some words\r\n" + "## end of list\r\n" + JobLine("src3", "dst3") + "\r\n";
    MakeFile(BinaryDir() + "/jobs.lst", jobs);

    const RunResult run = Run({Opt("jobs.lst")});

    EXPECT_EQ(run.exitCode, 2) << run;
    const std::string second = MaskAdded() + Header(T("src2"), "*.*", T("out-b"), Opt("UE")) +
                               Line("+", T("out-b/b.txt")) + Totals(1, 1, "0", 0);
    const std::string bad = Warning("Skip Bad line [just some words " + Opt("u") + "]");
    EXPECT_EQ(run.out, Processing(ExeDir() + Sep() + "jobs.lst") + "# nightly run\r\n" + JobLine("src1", "dst1") +
                           "\r\n" + MaskAdded() + Header(T("src1"), "*.*", T("dst1"), Opt("U")) +
                           Line("+", T("dst1/a.txt")) + Totals(1, 1, "0", 0) + T("src2") + "   >   " + T("out-b") +
                           "   " + Opt("ue") + "\r\n" + second + "just some words " + Opt("u") + "\r\n" + bad +
                           "## end of list\r\n");
    EXPECT_EQ(ReadFile(BinaryDir() + "/Report.txt"), second + bad + "\r\n");
    EXPECT_EQ(ReadFile("dst1/a.txt"), "a");
    EXPECT_EQ(ReadFile("out-b/b.txt"), "b");
    EXPECT_FALSE(Exists("dst3")) << "the line after the end marker ran";
}

// A line with an empty target shows the usage screen, which sets the wait at
// the end of the list; the list goes on after it. The list is named in the
// current directory, and its last line has no line end.
TEST_F(ListFile, EmptyTargetShowsUsageAndTheListWaitsAtItsEnd) {
    MakeFile("src/a.txt", "a", At(2024, 3, 1, 10, 0, 0));
    MakeDir("dst");
    const std::string usageLine = T("src") + " > " + Opt("?");
    MakeFile("usage.lst", JobLine("src", "dst") + "\n" + usageLine + "\n# after usage");
    const std::string path = "." + Sep() + "usage.lst";

    const RunResult run = Run({Opt(path)});

    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(Banner(run.out), Processing(path) + JobLine("src", "dst") + "\r\n" + MaskAdded() +
                                   Header(T("src"), "*.*", T("dst"), Opt("U")) + Line("+", T("dst/a.txt")) +
                                   Totals(1, 1, "0", 0) + usageLine + "\r\n" + Usage() + "# after usage\r\n" +
                                   Wait("List finished : " + path));
}

// A byte-order mark is no part of the line's trimming, so a first line meant
// as a comment is a bad line; a lone CR is dropped from its line; Ctrl-Z ends
// the list.
TEST_F(ListFile, ByteOrderMarkLoneCrAndCtrlZ) {
    MakeFile("src/a.txt", "a", At(2024, 3, 1, 10, 0, 0));
    MakeDir("dst");
    std::string broken = JobLine("src", "dst");
    broken.insert(broken.find(T("dst")) + T("dst").size() - 1, "\r");
    MakeFile("marks.lst", "\xEF\xBB\xBF# not a comment\n" + broken + "\n\x1A" + JobLine("src", "dst2") + "\n");
    const std::string path = "." + Sep() + "marks.lst";

    const RunResult run = Run({Opt(path)});

    EXPECT_EQ(run.exitCode, 2) << run;
    const std::string first = "\xEF\xBB\xBF# not a comment " + Opt("u");
    EXPECT_EQ(run.out, Processing(path) + first + "\r\n" + Warning("Skip Bad line [" + first + "]") +
                           JobLine("src", "dst") + "\r\n" + MaskAdded() + Header(T("src"), "*.*", T("dst"), Opt("U")) +
                           Line("+", T("dst/a.txt")) + Totals(1, 1, "0", 0));
    EXPECT_FALSE(Exists("dst2")) << "the line after Ctrl-Z ran";
}

// A NUL in a line cuts every path at the system calls: the cut target would
// be the folder that holds source, target and all. Such a line is a bad one,
// for good and to the trash alike, and the list goes on.
TEST_F(ListFile, ANulMakesALineBad) {
    const timespec t0 = At(2024, 3, 1, 10, 0, 0);
    MakeFile("area/src/a.txt", "a", t0);
    MakeFile("area/tgt/old.txt", "old", t0);
    MakeFile("area/other/keep.txt", "keep", t0);
    const std::string before = Listing("area");
    const auto cut = [&](const std::string& options) {
        return T("area/src") + " > " + T("area") + std::string(1, '\0') + Sep() + "tgt " + Opt(options);
    };
    MakeFile("cut.lst", cut("msz") + "\n" + cut("ms") + "\n" + JobLine("area/src", "area/tgt", "u") + "\n");
    const std::string path = "." + Sep() + "cut.lst";

    const RunResult run = Run({Opt(path)});

    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, Processing(path) + cut("msz") + "\r\n" + Warning("Skip Bad line [" + cut("msz") + "]") +
                           cut("ms") + "\r\n" + Warning("Skip Bad line [" + cut("ms") + "]") +
                           JobLine("area/src", "area/tgt", "u") + "\r\n" + MaskAdded() +
                           Header(T("area/src"), "*.*", T("area/tgt"), Opt("U")) + Line("+", T("area/tgt/a.txt")) +
                           Totals(1, 1, "0", 0))
        << run;
    ::unlink(Abs("area/tgt/a.txt").c_str());
    EXPECT_EQ(Listing("area"), before);
    EXPECT_FALSE(Exists(Home() + "/.local/share/Trash"));
}

// "q" at the per-file prompt ends the whole process at once, with exit code
// 0: no totals, no further line, no wait at the end of the list.
TEST_F(ListFile, QuitAtThePerFilePromptEndsTheList) {
    MakeFile("src/a.txt", "a", At(2024, 3, 1, 10, 0, 0));
    MakeDir("dst");
    MakeFile("quit.lst", JobLine("src", "dst", "up") + "\n" + JobLine("src", "dst2", "uw") + "\n");
    const std::string path = "." + Sep() + "quit.lst";

    const RunResult run = Run({Opt(path)}, "q\n");

    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Processing(path) + JobLine("src", "dst", "up") + "\r\n" + MaskAdded() +
                           Header(T("src"), "*.*", T("dst"), Opt("UP")) + "\r  +" + T("src/a.txt") +
                           "\r\n   copy Yes-No-All-Quit ?  ");
    EXPECT_EQ(Listing("dst"), "");
    EXPECT_FALSE(Exists("dst2"));
}

// A list path that names nothing or a directory is warned about; the path is
// shown as given when it holds a separator.
TEST_F(ListFile, MissingListFileIsWarnedAbout) {
    MakeDir("adir");
    for (const std::string name : {"missing.lst", "adir"}) {
        SCOPED_TRACE(name);
        const std::string path = "." + Sep() + name;
        const RunResult run = Run({Opt(path)});
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_EQ(run.out, Warning("List file not found : " + path));
    }
}

// A list that exists but cannot be read runs nothing: only the header line,
// and the run has failed.
// Root reads every file, so the run is the unprivileged user's.
using ListFileAsUser = FaultTest;
TEST_F(ListFileAsUser, UnreadableListFileRunsNothing) {
    if (Wine()) GTEST_SKIP() << "no read permission to take away under Wine";
    MakeFile("src/a.txt", "a", At(2024, 3, 1, 10, 0, 0));
    MakeDir("dst");
    MakeFile("locked.lst", W("src") + " > " + W("dst") + " " + Opt("u") + "\n");
    GiveTreeToRunner();
    SetMode("locked.lst", 0);

    const RunResult run = RunAsUser({Opt("./locked.lst")});

    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, "ZUNDA - PROCESSING LIST : ./locked.lst\r\n");
    EXPECT_EQ(Listing("dst"), "");
}

}  // namespace
}  // namespace zunda_test

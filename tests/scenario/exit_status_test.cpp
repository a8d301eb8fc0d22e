// The exit status tells a script how the run went: 0 when nothing failed, 1
// after "Q" at an error prompt, 2 after any other counted error or warning of
// any job or of the list itself.
#include <functional>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

using ExitStatus = FaultTest;

TEST_F(ExitStatus, EachRunEndsWithTheStatusOfItsOutcome) {
    const timespec t0 = At(2024, 3, 1, 10, 0, 0);
    // A name whose dated copy is longer than any name can be.
    const std::string longName = std::string(251, 'n') + ".txt";
    MakeFile("src/a.txt", "a", t0);
    MakeFile("long/" + longName, "n", t0);
    MakeDir("dst");
    const std::string src = W("src") + Sep() + "*.*";
    const std::string line = W("src") + " > " + W("dst") + " " + Opt("u");
    const std::string missing = W("nosuch") + " > " + W("dst") + " " + Opt("u");

    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const std::string& top)> args;  // top: a fresh folder
        std::string input;
        std::string list;  // the lines of "jobs.lst" in top, when not empty
        int status;
    };
    const Case cases[] = {
        {"a job without a fault", [&](const std::string&) { return std::vector<std::string>{src, W("dst"), Opt("u")}; },
         "", "", 0},
        {"a missing target confirmed and made",
         [&](const std::string& top) { return std::vector<std::string>{src, W(top + "/new"), Opt("u")}; }, "\n", "", 0},
        {"a missing target made quietly",
         [&](const std::string& top) { return std::vector<std::string>{src, W(top + "/new"), Opt("uq")}; }, "", "", 0},
        {"a missing target confirmed, then a copy that fails",
         [&](const std::string& top) {
             return std::vector<std::string>{W("long") + Sep() + "*.*", W(top + "/new"), Opt("k")};
         },
         "\n", "", 2},
        {"a source that does not exist",
         [&](const std::string&) { return std::vector<std::string>{W("nosuch"), W("dst"), Opt("u")}; }, "", "", 2},
        {"a target that is the source",
         [&](const std::string&) { return std::vector<std::string>{src, W("src"), Opt("u")}; }, "", "", 2},
        {"Q at an error prompt",
         [&](const std::string& top) { return std::vector<std::string>{src, W(top + "/new"), Opt("u")}; }, "q\n", "",
         1},
        {"Q at the per-file prompt",
         [&](const std::string&) { return std::vector<std::string>{src, W("dst"), Opt("cp")}; }, "q\n", "", 0},
        {"n at the confirmation before the job",
         [&](const std::string&) { return std::vector<std::string>{src, W("dst"), Opt("uy")}; }, "n\n", "", 0},
        {"the usage screen asked for", [&](const std::string&) { return std::vector<std::string>{Opt("?")}; }, "", "",
         0},
        {"the usage screen of a job without a target",
         [&](const std::string&) { return std::vector<std::string>{src}; }, "", "", 2},
        {"a list whose jobs ran without a fault", nullptr, "", "# nightly\n" + line + "\n" + line + "\n", 0},
        {"a list with a bad line", nullptr, "", line + "\nno arrow here\n", 2},
        {"a list whose failed job is followed by a good one", nullptr, "", missing + "\n" + line + "\n", 2},
        {"Q at the per-file prompt after a failed job", nullptr, "q\n",
         missing + "\n" + W("src") + " > " + W("dst") + " " + Opt("cp") + "\n", 2},
        {"a list file that does not exist",
         [&](const std::string&) { return std::vector<std::string>{Opt("." + Sep() + "nosuch.lst")}; }, "", "", 2},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = "case" + std::to_string(number++);
        MakeDir(top);
        std::vector<std::string> args;
        if (c.list.empty()) {
            args = c.args(top);
        } else {
            MakeFile(top + "/jobs.lst", c.list);
            args = {Opt(W(top + "/jobs.lst"))};
        }
        const RunResult run = Run(args, c.input);
        EXPECT_EQ(run.exitCode, c.status) << run;
    }
    // The quit at the error prompt made nothing; the confirmed target is there.
    EXPECT_FALSE(Exists("case6/new"));
    EXPECT_EQ(ReadFile("case1/new/a.txt"), "a");

    // A list that cannot be read runs none of its jobs: no warning says so,
    // the status does.
    if (Wine()) return;
    MakeFile("locked.lst", line + "\n");
    GiveTreeToRunner();
    SetMode("locked.lst", 0);
    const RunResult locked = RunAsUser({Opt(W("locked.lst"))});
    EXPECT_EQ(locked.exitCode, 2) << locked;
    EXPECT_EQ(locked.out, "ZUNDA - PROCESSING LIST : " + W("locked.lst") + "\r\n");
}

}  // namespace
}  // namespace zunda_test

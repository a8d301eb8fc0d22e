// Program entry as a user meets it: the usage screen, a list file that is
// not there, and the "--" arguments of POSIX.
#include <chrono>

#include "scenario/harness.h"

namespace zunda_test {
namespace {

class Entry : public ScenarioTest {
protected:
    void ExpectUsage(const RunResult& run, int status) {
        EXPECT_EQ(run.exitCode, status) << run;
        const std::string& out = run.out;
        const auto end1 = out.find("\r\n");
        ASSERT_NE(end1, std::string::npos) << out;
        const auto end2 = out.find("\r\n", end1 + 2);
        ASSERT_NE(end2, std::string::npos) << out;

        // The banner's wording and the contact address are the program's own.
        const std::string banner = out.substr(0, end1);
        const std::string tail = ", ver.5.68.0 Unicode -backup & synchronize";
        EXPECT_EQ(banner.rfind("ZUNDA,", 0), 0u) << banner;
        EXPECT_TRUE(banner.size() >= tail.size() && banner.compare(banner.size() - tail.size(), tail.size(), tail) == 0)
            << banner;
        EXPECT_EQ(banner.find_first_of("\r\n"), std::string::npos) << banner;

        const std::string contact = out.substr(end1 + 2, end2 - end1 - 2);
        const std::string contactLead = std::string(28, ' ') + "e-mail: ";
        EXPECT_EQ(contact.rfind(contactLead, 0), 0u) << contact;
        EXPECT_GT(contact.size(), contactLead.size()) << contact;
        EXPECT_EQ(contact.find_first_of("\r\n"), std::string::npos) << contact;

        EXPECT_EQ(out.substr(end2 + 2), UsageAfterBanner());
    }
};

TEST_F(Entry, UsageScreenWhenTheJobHasNoTarget) {
    MakeFile("src/a.txt", "a");
    const std::string before = Listing();

    // Asked for, the screen ends the run well; a job that lacks its target
    // has failed.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    std::vector<Case> cases = {
        {{}, 0},                          // empty command line
        {{Opt("?")}, 0},                  // the help argument alone
        {{P(Abs("src")), Opt("us")}, 2},  // a source followed directly by the options
        {{P(Abs("src"))}, 2},             // a source alone
    };
    if (!Wine()) {
        // What POSIX users type for help.
        cases.push_back({{"-h"}, 0});
        cases.push_back({{"--help"}, 0});
    }
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE("arguments " + shown);
        ExpectUsage(Run(c.args), c.status);
    }
    EXPECT_EQ(Listing(), before) << "the usage screen must not touch any file";
}

TEST_F(Entry, MissingListFileIsLookedUpBesideTheExecutable) {
    UseOwnBinaryCopy();
    // A file of that name in the current directory does not count.
    MakeFile("nolist.lst", "");

    const RunResult run = Run({Opt("nolist.lst")});

    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, "\r\n** WARNING ** List file not found : " + ExeDir() + Sep() + "nolist.lst\r\n");
}

// On POSIX an argument that begins with "--" is never read as option letters:
// "--version" prints the version, "--help" shows the usage wherever it
// stands, any other is refused before anything is done. The first such
// argument decides.
TEST_F(Entry, LongOptionsOnPosix) {
    if (Wine()) GTEST_SKIP() << "POSIX only: on Windows \"--\" is no marker";
    MakeFile("src/a.txt", "a");
    const std::string before = Listing();
    const std::string src = Abs("src"), dst = Abs("dst");
    const std::string usageLine = "use: ZUNDA SourceDir[/Mask] TargetDir [-mode+options]\n";

    struct Case {
        std::vector<std::string> args;
        std::string refused;  // the argument named in the refusal; "" for the version
    };
    const Case cases[] = {
        {{"--version"}, ""},
        {{src, dst, "-us", "--version"}, ""},
        {{"--version", "--bogus"}, ""},
        {{"--dry-run"}, "--dry-run"},
        {{src, dst, "--dry-run"}, "--dry-run"},            // read as letters, it would run d, r, y...
        {{src, dst, "-us", "x", "--delete"}, "--delete"},  // even past the arguments a job reads
        {{"--"}, "--"},
        {{"--versions"}, "--versions"},
        {{"--bogus", "--version"}, "--bogus"},
        {{"--HELP"}, "--HELP"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE("arguments " + shown);
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = Run(c.args);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.refused.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run;
            EXPECT_EQ(run.out, "ZUNDA " ZUNDA_EXPECTED_VERSION "\n");
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.exitCode, 2) << run;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Unknown option: " + c.refused + "\n" + usageLine);
        }
        // Neither waits for the end-of-run pause of 600 ms.
        EXPECT_LT(took, std::chrono::milliseconds(600));
    }
    EXPECT_EQ(Listing(), before) << "nothing may be done";

    // "--help" as the option string shows the usage screen, not a job with
    // the letters h, e, l, p.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{src, dst, "--help"}, std::vector<std::string>{"--help", dst}}) {
        ExpectUsage(Run(args), 0);
    }
    EXPECT_EQ(Listing(), before) << "--help must not run a job";
}

TEST_F(Entry, DoubleDashIsNoMarkerOnWindows) {
    if (!Wine()) GTEST_SKIP() << "Windows only";
    // A source with no target: the usage screen, as the rules have it, with
    // the status of a job that could not run.
    ExpectUsage(Run({"--version"}), 2);
}

}  // namespace
}  // namespace zunda_test

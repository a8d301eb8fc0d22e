// Where the POSIX build finds list files and puts the report when it is
// installed in a folder the user cannot write: a list named without a folder
// beside the executable, then in $XDG_CONFIG_HOME/zunda/ (~/.config/zunda/);
// Report.txt beside the executable when the user may write there, else in
// $XDG_STATE_HOME/zunda/ (~/.local/state/zunda/), made as needed.
#include <sys/stat.h>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

class UserFolders : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        if (Wine()) GTEST_SKIP() << "POSIX only: on Windows both stay beside zunda.exe";
    }
};

TEST_F(UserFolders, ListNamedWithoutAFolder) {
    UseOwnBinaryCopy();
    const std::string beside = BinaryDir() + "/";
    struct Case {
        const char* what;
        const char* configHome;           // nullptr: unset
        std::vector<std::string> places;  // folders that hold the list
        std::string found;                // where it is read from
    };
    const std::string config = Abs("config") + "/zunda/";
    const std::string defaultConfig = Home() + "/.config/zunda/";
    const Case cases[] = {
        {"in XDG_CONFIG_HOME", "config", {config}, config},
        {"in the default configuration folder", nullptr, {defaultConfig}, defaultConfig},
        {"a relative XDG_CONFIG_HOME is ignored",
         "relative",
         {Abs("relative") + "/zunda/", defaultConfig},
         defaultConfig},
        {"beside the executable first", "config", {beside, config}, beside},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "jobs" + std::to_string(++number) + ".lst";
        for (const auto& folder : c.places) MakeFile(folder + name, "# from " + folder + "\n");
        if (c.configHome == nullptr)
            UnsetEnv("XDG_CONFIG_HOME");
        else
            SetEnv("XDG_CONFIG_HOME", c.configHome[0] == 'r' ? c.configHome : Abs(c.configHome));
        SetWorkingDir("");

        const RunResult run = Run({Opt(name)});

        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(run.out, "ZUNDA - PROCESSING LIST : " + c.found + name + "\r\n# from " + c.found + "\r\n");
    }

    // Found nowhere: the warning names the place beside the executable.
    SetEnv("XDG_CONFIG_HOME", Abs("config"));
    const RunResult missing = Run({Opt("none.lst")});
    EXPECT_EQ(missing.out, Warning("List file not found : " + beside + "none.lst"));
}

TEST_F(UserFolders, ReportWhereTheUserMayWrite) {
    // The executable's folder is read-only to the user who runs it (as root
    // the runs drop to an unprivileged user, for whom permissions count).
    UseOwnBinaryCopy();
    MakeFile("src/a.txt", "a");
    MakeDir("dst");
    GiveTreeToRunner();
    const std::string exeDir = StartedBinary(true).substr(0, StartedBinary(true).rfind('/'));
    const std::string beside = exeDir + "/Report.txt";

    struct Case {
        const char* what;
        const char* stateHome;  // nullptr: unset
        bool writableReportBeside;
        std::string expected;
    };
    const std::string defaultState = Home() + "/.local/state/zunda/Report.txt";
    const Case cases[] = {
        {"XDG_STATE_HOME, its folder made", "state/deeper", false, Abs("state/deeper") + "/zunda/Report.txt"},
        {"the default state folder, made", nullptr, false, defaultState},
        {"a relative XDG_STATE_HOME is ignored", "relative", false, defaultState},
        {"a report beside that the user may write", "state/deeper", true, beside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(Abs("state"));
        RemoveTree(Home() + "/.local/state");
        ::chmod(exeDir.c_str(), 0755);
        ::unlink(beside.c_str());
        if (c.writableReportBeside) {
            MakeFile(beside, "old report");
            if (IsRoot()) SetOwner(beside, kRunnerUid, kRunnerGid);
        }
        ::chmod(exeDir.c_str(), 0555);
        if (c.stateHome == nullptr)
            UnsetEnv("XDG_STATE_HOME");
        else
            SetEnv("XDG_STATE_HOME", c.stateHome[0] == 'r' ? c.stateHome : Abs(c.stateHome));
        MakeFile("src/a.txt", "a" + std::string(c.what));  // something to copy each time

        const RunResult run = RunAsUser({W("src"), W("dst"), Opt("ue")});

        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(ReadFile(c.expected), run.out + "\r\n");
        if (!c.writableReportBeside) {
            EXPECT_FALSE(Exists(beside));
        }
        if (c.expected != defaultState) {
            EXPECT_FALSE(Exists(defaultState));
        }
    }
    ::chmod(exeDir.c_str(), 0755);
}

}  // namespace
}  // namespace zunda_test

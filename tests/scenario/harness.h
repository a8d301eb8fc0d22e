// Scenario tests run the real zunda binary on real trees, each test in a fresh
// temporary directory of its own. One test body serves both builds: the native
// binary (ZUNDA_BINARY) and zunda.exe under Wine (ZUNDA_BINARY, ZUNDA_WINE=1).
// Paths and option strings go through P() and Opt(), so the expected texts are
// written once.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/host.h"

namespace zunda_test {

struct RunResult {
    int exitCode = -1;  // exit status, or -signal when the process was killed
    std::string out;    // standard output, byte for byte
    std::string err;    // standard error; only shown when a check fails
};
// For failure messages: EXPECT_EQ(run.exitCode, 0) << run;
std::ostream& operator<<(std::ostream& out, const RunResult& run);

// A local time in UTC (the runs use TZ=UTC), with a fraction of a second.
timespec At(int year, int month, int day, int hour, int minute, int second, long nanoseconds = 0);

// Each text followed by CR LF, as the console lines are written.
std::string Lines(std::initializer_list<std::string> lines);

// Reproducible content of a given size that is not all one byte.
std::string Pattern(std::size_t size, unsigned seed = 0);

// How Listing() shows a file's last-write time: UTC, the odd second dropped.
// Its content is shown by ContentTag().
std::string TwoSecondUtc(time_t seconds);

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // --- the binary under test ---
    static bool Wine();
    // A path as the binary under test takes and writes it: unchanged for the
    // native build, Z:\ and backslashes under Wine.
    std::string P(const std::string& path) const;
    // An option string or list-file argument: "-" + text on POSIX, "/" + text
    // on Windows.
    std::string Opt(const std::string& text) const;
    char Marker() const { return Wine() ? '/' : '-'; }
    std::string Sep() const { return Wine() ? "\\" : "/"; }
    // The directory of the executable as the program reports it, in P() form,
    // without a trailing separator.
    std::string ExeDir() const;
    // The same directory as a path of this machine, to put files beside the
    // binary under test.
    std::string BinaryDir() const;
    // The usage screen from its third line on, then the "wait" prompt that
    // follows it, in the platform's form.
    std::string UsageAfterBanner() const;
    // The names in a directory of the tree, "." and ".." left out, in the
    // order the file system lists them.
    std::vector<std::string> DirectoryNames(const std::string& rel) const;
    // Copies the binary into the test's directory and runs the copy from then
    // on, so that Report.txt and list files beside it are the test's own.
    void UseOwnBinaryCopy();

    // Runs the binary with the arguments as given (use P() and Opt()), standard
    // input from the text or /dev/null when it is empty, in the working
    // directory (Root() unless changed).
    RunResult Run(const std::vector<std::string>& args, const std::string& stdinText = "");
    // Environment of later runs: overrides HOME, TZ, LANG... or adds a name.
    void SetEnv(const std::string& name, const std::string& value) { envOverrides_[name] = value; }
    void UnsetEnv(const std::string& name) { envOverrides_[name].reset(); }
    // The environment of a run: the test's own, with the changes above.
    std::map<std::string, std::string> RunEnv() const;
    void SetWorkingDir(const std::string& rel) { workingDir_ = Abs(rel); }
    // The binary that Run() starts: the one under test, or the test's copy.
    const std::string& Binary() const { return binary_; }

    // --- the test's own tree ---
    // Absolute, free of links and of any "." (a dot would make a source path
    // read as directory plus mask).
    const std::string& Root() const { return root_; }
    const std::string& Home() const { return home_; }
    // Root() + "/" + rel; an absolute path is returned as it is.
    std::string Abs(const std::string& rel) const;

    void MakeDir(const std::string& rel);  // parents too
    void MakeFile(const std::string& rel, const std::string& content,
                  std::optional<timespec> mtime = std::nullopt);  // parents too
    void MakeLink(const std::string& rel, const std::string& target);
    void SetMTime(const std::string& rel, timespec mtime);
    void SetMode(const std::string& rel, mode_t mode);
    timespec MTime(const std::string& rel) const;
    mode_t Mode(const std::string& rel) const;  // permission bits
    bool Exists(const std::string& rel) const;  // links not followed
    std::string ReadFile(const std::string& rel) const;

    // The tree below rel, one entry a line, sorted by path:
    //   "dir/"                              a directory
    //   "name size content yyyy-mm-dd hh:mm:ss"  a file, mtime (UTC) on the two-second grid
    //   "name -> target"                    a symbolic link
    //   "name ?"                            anything else
    std::string Listing(const std::string& rel = "") const;

private:
    std::string base_;  // holds root_, home_, the run files and the binary copy
    std::string root_;
    std::string home_;
    std::string workingDir_;
    std::string binary_;
    std::map<std::string, std::optional<std::string>> envOverrides_;
    int runs_ = 0;
};

}  // namespace zunda_test

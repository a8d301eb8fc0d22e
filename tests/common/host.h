// What the tests that run the binary under test share (the scenario and the
// model tests, on POSIX hosts): its environment and its runs, files read and
// written whole; their trees are the temporary trees of temp_tree.h. Free
// of GoogleTest, so that workers of their own threads can use it: failures
// come back as text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/temp_tree.h"

namespace zunda_test {

// An environment variable; the fallback when it is unset or empty.
std::string Env(const char* name, const std::string& fallback = "");
// True when the binary under test is zunda.exe under Wine (ZUNDA_WINE=1).
bool UnderWine();
// The path with its links resolved; the path as it is when that fails.
std::string RealPath(const std::string& path);
// ZUNDA_BINARY, links resolved; "" when it is not set.
std::string BinaryUnderTest();
// A path as the binary under test takes and writes it: unchanged for the
// native build, Z:\ and backslashes under Wine.
std::string ShownPath(const std::string& path);

std::string SlurpFile(const std::string& path);  // "" when it cannot be read
bool WriteWhole(const std::string& path, const std::string& content);
// A copy of an executable that its owner may run.
bool CopyExecutable(const std::string& from, const std::string& to);
// The names in a directory in the order the file system lists them, "." and
// ".." left out.
std::vector<std::string> NamesIn(const std::string& path);

// How listings show a file's content: the text in quotes when it is short
// and printable, else "#" and a hash of it.
std::string ContentTag(const std::string& content);

// The environment of a run: its own HOME and data home (and so its own
// trash), the time zone, a UTF-8 locale, the sanitizers' options, and under
// Wine the one prefix and wineserver of the whole test run (tools/test.sh).
std::map<std::string, std::string> RunEnvironment(const std::string& home, const std::string& dataHome,
                                                  const std::string& zone);
// "NAME=value" lines, as execve takes them.
std::vector<std::string> EnvironmentLines(const std::map<std::string, std::string>& env);

// How a started child ended.
struct ChildEnd {
    bool waited = false;  // false when waitpid failed
    int exitCode = -1;    // exit status, or -signal when it was killed
    std::string failure;  // why it did not end on its own
};
// Waits for a started child, polling; kills it once the timeout has passed.
ChildEnd WaitForExit(pid_t pid, std::chrono::seconds timeout, std::chrono::milliseconds poll);

// The user a run drops to when the tests run as root, so that permissions
// bind.
constexpr uid_t kRunnerUid = 65534;
constexpr gid_t kRunnerGid = 65534;
bool IsRoot();

// A program by its full path: one named without a "/" is looked up on PATH.
std::string ProgramPath(const std::string& name);
// The environment of this process.
std::map<std::string, std::string> ThisEnvironment();

// One run of the binary under test (through wine for the Windows build) or
// of another program, its standard streams from and to files: the tests'
// one launcher.
struct RunRequest {
    std::string binary;
    bool wine = UnderWine();  // false for a program of this machine
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // the whole environment of the run
    std::string workingDir;                  // "" for the current one
    std::string input = "/dev/null";
    bool pipeInput = false;  // standard input a pipe that the starter writes (StartRun)
    std::string outPath;
    std::string errPath;    // "" for the standard output's file
    bool asRunner = false;  // as kRunnerUid when the tests run as root
    // Called in the started child just before the program replaces it (system
    // calls only); an answer other than 0 ends the child with that code.
    std::function<int()> inChild;
    std::chrono::seconds timeout{120};
    std::chrono::milliseconds poll{5};
};

struct RunOutcome {
    int exitCode = -1;  // exit status, or -signal when it was killed
    std::string out, err;
    std::string failure;            // it could not be started, waited for, or did not end in time
    time_t started = 0, ended = 0;  // just before the start and just after the end
};

// A run that was started and goes on while the starter watches it.
struct StartedRun {
    pid_t pid = -1;
    int input = -1;  // write end of its standard input with pipeInput, else -1
    time_t started = 0;
    std::string failure;  // why it could not be started
};
StartedRun StartRun(const RunRequest& request);
// Closes the input pipe, waits for the end (killing the run after the
// timeout) and reads what it wrote.
RunOutcome FinishRun(StartedRun& run, const RunRequest& request);
// Both at once.
RunOutcome RunBinary(const RunRequest& request);

// Wine's own hiccup: a new Wine process whose connection to the wineserver
// was reset before it had a thread ("wine client error:0: recvmsg:
// Connection reset by peer"). Never a fault of the program it was to run.
bool IsWineHiccup(const std::string& standardError);
// Counts a run whose standard error shows the hiccup (FinishRun does it for
// its runs); tests/common/wine_retry.cpp runs such a test once more.
void NoteWineHiccup(const std::string& standardError);
// Runs noted so far in this process.
int WineHiccups();

}  // namespace zunda_test

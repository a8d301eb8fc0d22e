// Colours on a terminal, and none where the user asks for none (NO_COLOR set
// to anything, TERM=dumb). The binary runs on a pseudo-terminal here: on a
// file or a pipe it never writes colours.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "scenario/harness.h"

namespace zunda_test {
namespace {

// Runs the binary on a pseudo-terminal under several environments and checks its output for escape
// sequences. The helper forks the child onto a new terminal, collects what it writes until the
// terminal closes or 60 seconds pass, then waits for it and expects exit status 0. The test starts
// from the harness environment, changes TERM and NO_COLOR as the case demands, and looks for the
// highlight sequence or for the absence of any escape byte.
class ConsoleColour : public ScenarioTest {
protected:
    // Runs the binary with its standard streams on a new terminal; what it
    // wrote there, or "" with a failure added.
    std::string RunOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        // The pointer arrays below point into argv and envText, so neither may change before
        // execve; both arrays end in the null pointer that execve requires.
        std::vector<std::string> argv = {Binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envText = EnvironmentLines(env);
        std::vector<char*> argvPtr, envPtr;
        for (auto& a : argv) argvPtr.push_back(&a[0]);
        argvPtr.push_back(nullptr);
        for (auto& e : envText) envPtr.push_back(&e[0]);
        envPtr.push_back(nullptr);
        const std::string dir = Root();

        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return "";
        }
        // The child leaves through _exit, so a failed start does not run the test process's exit
        // handlers. 126 means chdir failed, 127 that execve did.
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execve(argvPtr[0], argvPtr.data(), envPtr.data());
            ::_exit(127);
        }
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Reading comes before waiting: a child that fills the terminal's buffer would block in
        // its write and not exit. The 200 ms poll brings a silent child back to the deadline
        // check.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{terminal, POLLIN, 0};
            if (::poll(&ready, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;  // EIO once the child has closed the terminal
            out.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(terminal);
        const ChildEnd end = WaitForExit(pid, std::chrono::seconds(10), std::chrono::milliseconds(5));
        EXPECT_EQ(end.exitCode, 0) << end.failure << "\n" << out;
        return out;
    }
};

TEST_F(ConsoleColour, OnATerminalUnlessTheUserSaysNo) {
    if (Wine()) GTEST_SKIP() << "POSIX only: Windows sets console attributes";
    MakeFile("src/a.txt", "a");
    MakeDir("dst");
    const std::string highlight = "\x1b[96m";
    struct Case {
        const char* what;
        // nullopt removes the variable; an empty string leaves it set, with no text.
        std::map<std::string, std::optional<std::string>> env;
        bool colours;
    };
    const Case cases[] = {
        {"a terminal", {{"TERM", "xterm"}}, true},
        {"no TERM at all", {{"TERM", std::nullopt}}, true},
        {"NO_COLOR set", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
        {"NO_COLOR set to nothing", {{"TERM", "xterm"}, {"NO_COLOR", ""}}, false},
        {"TERM=dumb", {{"TERM", "dumb"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = RunEnv();
        for (const auto& [name, value] : c.env) {
            if (value)
                env[name] = *value;
            else
                env.erase(name);
        }
        const std::string out = RunOnTerminal({Abs("src"), Abs("dst"), "-uq"}, env);
        // Without this, empty output would satisfy the check for no colours.
        EXPECT_NE(out.find("TRANSFERED FILES"), std::string::npos) << out;
        if (c.colours) {
            EXPECT_NE(out.find(highlight), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace zunda_test

// The console's colours on POSIX: ANSI escapes on a terminal, nothing when
// the output goes anywhere else or the user asks for none (NO_COLOR set to
// anything, TERM=dumb).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_platform.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::ReadFile;
using posix_test::ScopedEnv;
using zunda_test::TempTree;

// Standard output sent elsewhere for one scope.
class StdoutTo {
public:
    explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) { ::dup2(fd, STDOUT_FILENO); }
    ~StdoutTo() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int saved_;
};

void WriteEveryColour(PosixPlatform& os) {
    for (TextColour c : {TextColour::Highlight, TextColour::Warning, TextColour::Error, TextColour::Default}) {
        os.SetColour(c);
    }
}

// What the colour changes write on a new terminal.
std::string OnATerminal(PosixPlatform& os) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    // A marker, so that the read below knows where the output ends.
    const char end = '.';
    {
        StdoutTo out(terminal);
        WriteEveryColour(os);
        EXPECT_EQ(::write(STDOUT_FILENO, &end, 1), 1);
    }
    ::close(terminal);
    // The terminal may hand the bytes out in pieces: read up to the marker.
    std::string seen;
    while (seen.empty() || seen.back() != end) {
        char buffer[64];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    return seen;
}

TEST(PosixConsole, ColoursAreAnsiEscapesOnATerminalOnly) {
    struct Case {
        const char* noColor;  // nullptr: unset
        const char* term;
        std::string seen;
    };
    const Case cases[] = {
        {nullptr, "xterm", "\x1b[96m\x1b[93m\x1b[91m\x1b[0m."},
        {nullptr, nullptr, "\x1b[96m\x1b[93m\x1b[91m\x1b[0m."},
        {"1", "xterm", "."},
        {"", "xterm", "."},
        {nullptr, "dumb", "."},
    };
    PosixPlatform os;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("NO_COLOR ") + (c.noColor ? "\"" + std::string(c.noColor) + "\"" : "unset") +
                     ", TERM " + (c.term ? c.term : "unset"));
        ScopedEnv noColor("NO_COLOR", c.noColor);
        ScopedEnv term("TERM", c.term);
        EXPECT_EQ(OnATerminal(os), c.seen);
    }

    ScopedEnv noColor("NO_COLOR", nullptr);
    ScopedEnv term("TERM", "xterm");
    TempTree tree;
    const std::string file = tree / "out";
    const int redirected = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(redirected, 0);
    {
        StdoutTo out(redirected);
        WriteEveryColour(os);
    }
    ::close(redirected);
    EXPECT_EQ(ReadFile(file), std::string());
}

}  // namespace
}  // namespace zunda

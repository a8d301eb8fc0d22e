// The console's colours on POSIX: ANSI escapes on a terminal, nothing when
// the output goes anywhere else.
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

TEST(PosixConsole, ColoursAreAnsiEscapesOnATerminalOnly) {
    ScopedEnv noColor("NO_COLOR", nullptr);
    ScopedEnv term("TERM", "xterm");
    PosixPlatform os;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        StdoutTo out(terminal);
        WriteEveryColour(os);
    }
    ::close(terminal);
    std::string seen(64, '\0');
    const ssize_t got = ::read(master, &seen[0], seen.size());
    ::close(master);
    ASSERT_GT(got, 0);
    seen.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(seen, "\x1b[96m\x1b[93m\x1b[91m\x1b[0m");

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

// What a run holds grows with the work, not faster: a deep tree under few
// file handles, list lines of any length, a missing target of any length and
// a tree of any depth under a modest memory limit.
#include "scenario/expected_output.h"
#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

using expect::ErrorPromptText;

const timespec kOld = At(2020, 1, 2, 10, 0, 0);

// Where two long outputs part, for a failure message of a few lines.
std::string Parting(const std::string& actual, const std::string& expected) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const std::size_t from = at < 80 ? 0 : at - 80;
    return "outputs part at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + "/" +
           std::to_string(expected.size()) + ":\n  actual   " + expect::detail::Visible(actual.substr(from, 160)) +
           "\n  expected " + expect::detail::Visible(expected.substr(from, 160));
}

class Resources : public FaultTest {
protected:
    // The address space of a modest machine; the sanitizers reserve far more
    // than any limit allows, and Wine lays out its own, so those runs go
    // without it.
    std::string MemoryLimit() const {
        const bool limited = !Wine() && Env("ZUNDA_SANITIZED") != "ON";
        return limited ? "ulimit -v 262144" : "true";
    }
};

// Each level of a 600-level tree holds a file; the walk holds no directory
// open below it, so 256 handles are plenty. Wine looks up every level of a
// path anew, so there the tree has 200 levels and the run 100 handles.
TEST_F(Resources, DeepTreeUnderFewHandles) {
    const int levels = Wine() ? 200 : 600;
    std::string rel = "src";
    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("US"));
    for (int level = 0; level < levels; ++level) {
        MakeFile(rel + "/f.txt", "f", kOld);
        expected += Line('+', W("dst" + rel.substr(3) + "/f.txt"));
        rel += "/d";
        if (level + 1 < levels) expected += Mkdir(W("dst" + rel.substr(3)));
    }
    expected += Totals(levels, levels, Wine() ? "0" : "1", 0);
    MakeDir("dst");
    const RunResult run =
        RunLimited(Wine() ? "ulimit -n 100" : "ulimit -n 256", {W("src") + Sep() + "*.*", W("dst"), Opt("us")});
    EXPECT_EQ(run.exitCode, 0) << run.exitCode;
    EXPECT_TRUE(run.out == expected) << Parting(run.out, expected);
    EXPECT_EQ(Listing("dst"), Listing("src"));
}

// Under Wine with too few handles for its threads a directory that exists
// cannot be listed: it is said and counted, never taken for an empty one.
// The level where handles run out varies; the run must say which it is.
TEST_F(Resources, DeepTreeOutOfHandlesUnderWine) {
    if (!Wine()) GTEST_SKIP() << "Wine's threads take descriptors of their own";
    const int levels = 200;
    std::string rel = "src";
    for (int level = 0; level < levels; ++level, rel += "/d") MakeFile(rel + "/f.txt", "f", kOld);
    MakeDir("dst");
    const RunResult run = RunLimited("ulimit -n 45", {W("src") + Sep() + "*.*", W("dst"), Opt("us")});

    // The first directory that could not be listed; every level above it is copied.
    const std::string warned = "Unable to read directory: " + W("src");
    const std::size_t at = run.out.find(warned);
    ASSERT_NE(at, std::string::npos) << "no directory said to be unreadable: "
                                     << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
    const std::size_t below = at + warned.size();
    const int reached = static_cast<int>((run.out.find('\r', below) - below) / 2);
    ASSERT_GT(reached, 0);
    ASSERT_LT(reached, levels);

    // Out of handles the copy of a file may fail as well, at its source or at
    // its temporary file (Wine's threads take theirs at no fixed moment):
    // said after its line and counted.
    std::string expected = Header(W("src"), "*.*", W("dst"), Opt("US"));
    int failedCopies = 0;
    rel = "src";
    for (int level = 0; level < reached; ++level) {
        expected += Line('+', W("dst" + rel.substr(3) + "/f.txt"));
        for (const char* failure : {"Unable to read : ", "Unable to write : "}) {
            const std::string said = Warning(failure + W(rel + "/f.txt"));
            if (run.out.compare(expected.size(), said.size(), said) == 0) {
                expected += said;
                ++failedCopies;
                break;
            }
        }
        rel += "/d";
        expected += Mkdir(W("dst" + rel.substr(3)));
    }
    expected +=
        Warning("Unable to read directory: " + W(rel)) + Totals(reached - failedCopies, reached, "0", 1 + failedCopies);
    EXPECT_EQ(run.exitCode, 2) << run.exitCode;
    EXPECT_TRUE(run.out == expected) << Parting(run.out, expected);
}

// A list line of 32,767 characters is read; a longer one is a bad line,
// whatever it holds, and the list goes on: also after one of 100 MB, read
// within a bounded buffer.
TEST_F(Resources, ListLinesOfAnyLength) {
    MakeFile("src/a.txt", "a", kOld);
    const std::string job = W("src") + " > " + W("dst") + " " + Opt("u");
    const std::string next = W("src") + " > " + W("dst2") + " " + Opt("u");
    const std::string longest = job + std::string(32767 - job.size(), ' ');
    std::string list = longest + "\n" + longest + " \n";
    list += std::string(100 << 20, 'x') + "\n" + next + "\n";
    MakeFile("jobs.lst", list);
    MakeDir("dst");
    MakeDir("dst2");

    const RunResult run = RunLimited(MemoryLimit(), {Opt(W("jobs.lst"))});
    EXPECT_EQ(run.exitCode, 2) << run.exitCode;
    const std::string ran = MaskAdded() + Header(W("src"), "*.*", W("dst"), Opt("U")) + Line('+', W("dst/a.txt")) +
                            Totals(1, 1, "0", 0);
    const std::string xs(32767, 'x');
    const std::string expected = "ZUNDA - PROCESSING LIST : " + W("jobs.lst") + "\r\n" + job + "\r\n" + ran + job +
                                 "\r\n" + Warning("Skip Bad line [" + job + "]") + xs + "\r\n" +
                                 Warning("Skip Bad line [" + xs + "]") + next + "\r\n" + MaskAdded() +
                                 Header(W("src"), "*.*", W("dst2"), Opt("U")) + Line('+', W("dst2/a.txt")) +
                                 Totals(1, 1, "0", 0);
    EXPECT_TRUE(run.out == expected) << Parting(run.out, expected);
    EXPECT_EQ(ReadFile("dst2/a.txt"), "a");
}

// A missing target of 40 KB: every directory that a path can reach is made,
// one after the other, and the rest fails as the making of the target.
TEST_F(Resources, MissingTargetOfAnyLength) {
    // Wine looks up every level of a path anew: a few thousand take minutes.
    if (Wine()) GTEST_SKIP() << "a path of thousands of levels under Wine";
    MakeFile("src/a.txt", "a", kOld);
    std::string rel = "dst";
    while (rel.size() < 40000) rel += "/a";
    const DeepCleanup cleanup{Root(), {"dst"}};

    const RunResult run = RunLimited(MemoryLimit(), {W("src") + Sep() + "*.*", W(rel), Opt("uq")});
    EXPECT_EQ(run.exitCode, 2) << run.exitCode;
    const std::string end = "Target directory create: " + W(rel) + "\r\n " + ErrorPromptText("Make Directory failure");
    EXPECT_TRUE(run.out.size() >= end.size() && run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
        << run.out.substr(0, 200);
    // The levels made: as deep as a path of 4,095 bytes.
    std::size_t made = 0;
    for (Fd at{::open(Abs("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; at.fd >= 0; ++made) {
        const int next = ::openat(at.fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at.fd);
        at.fd = next;
    }
    EXPECT_EQ(made, (4095 - Abs("dst").size()) / 2 + 1);
}

// A tree of 10,000 levels under a modest memory limit: depth costs no more
// than one path. Every level that a path can reach is copied; the first
// that it cannot is made on the target (below its parent, as every change
// is), cannot be listed on the source, one counted failure, and nothing
// below it is walked.
TEST_F(Resources, TenThousandLevelsUnderAMemoryLimit) {
    if (Wine()) GTEST_SKIP() << "a path of thousands of levels under Wine";
    const DeepCleanup cleanup{Root(), {"src", "dst"}};
    MakeDir("dst");
    const std::size_t top = Abs("dst").size();
    ASSERT_EQ(Abs("src").size(), top);
    // A file every 100 levels, none close to where paths end.
    auto holdsFile = [&](std::size_t level) {
        return level % 100 == 0 && (top + 2 * level + 100 < 4096 || top + 2 * level > 4095);
    };
    int reachable = 0;
    {
        Fd at{::open(Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        for (std::size_t level = 0; level < 10000; ++level) {
            const char* name = level == 0 ? "src" : "d";
            ASSERT_EQ(::mkdirat(at.fd, name, 0755), 0) << level;
            const int next = ::openat(at.fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(at.fd);
            at.fd = next;
            if (!holdsFile(level)) continue;
            const int fd = ::openat(at.fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(::write(fd, "f", 1), 1);
            ::close(fd);
            if (top + 2 * level < 4096) ++reachable;
        }
    }
    std::string failed = W("dst");
    for (std::size_t level = 1; top + 2 * level <= 4095; ++level) failed += Sep() + "d";
    failed += Sep() + "d";

    const RunResult run = RunLimited(MemoryLimit(), {W("src") + Sep() + "*.*", W("dst"), Opt("usq")});
    EXPECT_EQ(run.exitCode, 2) << run.exitCode;
    std::string unread = W("src");
    for (std::size_t level = 1; top + 2 * level <= 4095; ++level) unread += Sep() + "d";
    unread += Sep() + "d";
    const std::string end =
        Mkdir(failed) + Warning("Unable to read directory: " + unread) + Totals(reachable, reachable, "0", 1);
    EXPECT_TRUE(run.out.size() > end.size() && run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
        << Parting(run.out.substr(run.out.size() - std::min(run.out.size(), end.size())), end);
    int copied = 0;
    Fd at{::open(Abs("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (std::size_t level = 0; at.fd >= 0; ++level) {
        Fd file{::openat(at.fd, "f.txt", O_RDONLY | O_CLOEXEC)};
        char c = 0;
        if (file.fd >= 0 && ::read(file.fd, &c, 1) == 1 && c == 'f') ++copied;
        const int next = ::openat(at.fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at.fd);
        at.fd = next;
    }
    EXPECT_EQ(copied, reachable);
}

}  // namespace
}  // namespace zunda_test

// What a copy carries besides its bytes, on POSIX: the mode bits without a
// set-user-ID that would change hands, the holes of a sparse file, and a
// time beyond any file age left without one.
#include <sys/stat.h>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);

using CopyMetadata = FaultTest;

// Root's copy belongs to root: a user's set-user-ID or set-group-ID program
// must not become root's. Root's own keeps its bits.
TEST_F(CopyMetadata, SetUserIdBitsStayOnlyWhereTheOwnerStays) {
    if (Wine()) GTEST_SKIP() << "POSIX mode bits";
    if (!IsRoot()) GTEST_SKIP() << "files of another user need root";
    struct Case {
        const char* name;
        mode_t mode;
        bool theUsers;
        mode_t copied;
    } cases[] = {
        {"user-suid", 04755, true, 0755},
        {"user-sgid", 02755, true, 0755},
        {"user-both", 06711, true, 0711},
        {"root-suid", 04755, false, 04755},
        {"root-sgid", 02750, false, 02750},
    };
    for (const auto& c : cases) {
        MakeFile(std::string("src/") + c.name, c.name, kOld);
        if (c.theUsers) SetOwner(std::string("src/") + c.name, kRunnerUid, kRunnerGid);
        SetMode(std::string("src/") + c.name, c.mode);
    }
    MakeDir("dst");

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("u")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("U")) +
                           ForEach("src", [&](const std::string& name) { return Line('+', W("dst/" + name)); }) +
                           Totals(5, 5, "0", 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mode(std::string("dst/") + c.name), c.copied);
        EXPECT_EQ(ReadFile(std::string("dst/") + c.name), c.name);
    }
}

// A 2 GiB file with 8 KiB of data takes about as much on the target. The
// dots and the byte total are those of the whole size, holes included.
TEST_F(CopyMetadata, SparseFileKeepsItsHoles) {
    if (Wine()) GTEST_SKIP() << "holes are kept by the POSIX build";
    constexpr off_t kSize = off_t(2) << 30;
    const std::string data(4096, 'd');
    MakeDir("src");
    MakeDir("dst");
    {
        const int fd = ::open(Abs("src/sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), kSize / 2), static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    SetMTime("src/sparse.bin", kOld);
    struct stat st {};
    ASSERT_EQ(::stat(Abs("src/sparse.bin").c_str(), &st), 0);
    if (st.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "the test tree's file system keeps no holes";

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("u")});
    EXPECT_EQ(run.exitCode, 0) << run;
    // 65536 blocks and the empty last cycle: a dot after every 32nd.
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("U")) + Line('+', W("dst/sparse.bin")) +
                           std::string(65537 / 32, '.') + Totals(1, 1, "2097152", 0));
    ASSERT_EQ(::stat(Abs("dst/sparse.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    ASSERT_LE(st.st_blocks * 512, 256 * 1024) << "the holes were written as data";

    // The same bytes: what either file holds as data is the same in the
    // other; everything else is a hole, zeros in both.
    const int a = ::open(Abs("src/sparse.bin").c_str(), O_RDONLY);
    const int b = ::open(Abs("dst/sparse.bin").c_str(), O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (const int fd : {a, b}) {
        for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0; at = ::lseek(fd, at, SEEK_DATA)) {
            const off_t end = ::lseek(fd, at, SEEK_HOLE);
            ASSERT_GT(end, at);
            std::string x(static_cast<std::size_t>(end - at), '\0'), y = x;
            ASSERT_EQ(::pread(a, &x[0], x.size(), at), static_cast<ssize_t>(x.size()));
            ASSERT_EQ(::pread(b, &y[0], y.size(), at), static_cast<ssize_t>(y.size()));
            EXPECT_TRUE(x == y) << "the files differ at " << at;
            at = end;
        }
    }
    ::close(a);
    ::close(b);
}

// tmpfs keeps times far beyond the year 2107 (here 60,500), which no file
// age holds: the copy keeps its own time, as after 2107, and is not stamped
// with a date that an overflow made.
TEST_F(CopyMetadata, TimeBeyondAnyFileAgeLeavesTheCopysOwnTime) {
    if (Wine()) GTEST_SKIP() << "mounted by the native test";
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    MakeDir("far");
    SmallDisk disk(Abs("far"), "size=4m");
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    timespec far{};
    far.tv_sec = static_cast<time_t>(1'847'000'000'000LL);  // the year 60,500
    MakeFile("far/src/far.txt", "far", far);
    if (MTime("far/src/far.txt").tv_sec != far.tv_sec) GTEST_SKIP() << "this tmpfs does not keep the far time";
    MakeDir("far/dst");

    const time_t before = time(nullptr);
    const RunResult run = Run({W("far/src") + Sep() + "*.*", W("far/dst"), Opt("u")});
    const time_t after = time(nullptr);
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Header(W("far/src"), "*.*", W("far/dst"), Opt("U")) + Line('+', W("far/dst/far.txt")) +
                           Totals(1, 1, "0", 0));
    EXPECT_EQ(ReadFile("far/dst/far.txt"), "far");
    const time_t copied = MTime("far/dst/far.txt").tv_sec;
    EXPECT_TRUE(copied >= before && copied <= after) << "copy stamped " << TwoSecondUtc(copied);
}

}  // namespace
}  // namespace zunda_test

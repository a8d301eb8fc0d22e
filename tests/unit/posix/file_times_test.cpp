/*
 * Checks how file times are converted, packed into the two-second local format and set on files.
 * The LocalZone tests put the process into a fixed zone first, because packing depends on local
 * time; the PosixStamp tests write times to real entries and read them back. Times are counted in
 * ticks throughout, so a second has to be scaled by kTicks before it is compared.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/calendar.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::ScopedEnv;
using posix_test::WriteFile;
using zunda_test::TempTree;

// Ticks in one second, which makes a tick 100 nanoseconds.
constexpr FileTime kTicks = 10000000;

// A zone with a half-hour offset, so that local and UTC seconds and days
// differ and a mix-up shows.
class LocalZone : public ::testing::Test {
protected:
    LocalZone() {
        // In TZ a minus sign means east of Greenwich, so local time is UTC plus 5:30 and 13:45:09
        // here is 08:15:09 UTC.
        zone_.emplace("TZ", "XST-5:30");
        tzset();
    }
    // localtime_r reads the zone only at tzset.
    ~LocalZone() override {
        // Ended by hand, since a member would otherwise live until after this body and tzset would
        // read the test's zone once more.
        zone_.reset();
        tzset();
    }

    // The offset moves Unix seconds to the earlier start of FileTime, and so is added before the
    // scaling to ticks.
    static FileTime Local(int year, int month, int day, int hour, int minute, int second) {
        return (static_cast<FileTime>(zunda_test::LocalSeconds(year, month, day, hour, minute, second)) + 11644473600) *
               kTicks;
    }

    std::optional<ScopedEnv> zone_;
    PosixPlatform os;
};

TEST_F(LocalZone, FileAgeIsPackedInLocalTimeAndTheStampRoundTrips) {
    const FileTime time = Local(2024, 5, 1, 13, 45, 9) + 7000000;  // 0.7 s past
    std::uint32_t packed = 0;
    ASSERT_TRUE(os.PackFileAge(time, packed));
    // The year counts from 1980, so 2024 is 44, and seconds are halved: 9 becomes 4.
    EXPECT_EQ(packed, (44u << 25) | (5u << 21) | (1u << 16) | (13u << 11) | (45u << 5) | 4u);

    FileTime stamped = 0;
    ASSERT_TRUE(os.TwoSecondStamp(time, stamped));
    EXPECT_EQ(stamped, Local(2024, 5, 1, 13, 45, 8));
    std::uint32_t again = 0;
    ASSERT_TRUE(os.PackFileAge(stamped, again));
    EXPECT_EQ(again, packed);
    // Input and output are one variable here, and a time already on an even second must come back
    // unchanged.
    ASSERT_TRUE(os.TwoSecondStamp(stamped, stamped));
    EXPECT_EQ(stamped, Local(2024, 5, 1, 13, 45, 8));
}

TEST_F(LocalZone, FileAgeCoversTheYears1980To2107InLocalTime) {
    struct Case {
        FileTime time;
        bool inRange;
    };
    // The year has seven bits, 0 to 127, hence 2107 as the last. Both edges are local: 1980 begins
    // here at 18:30 UTC on 31 December 1979, which a check of the UTC year would refuse.
    const Case cases[] = {
        {Local(1979, 12, 31, 23, 59, 59), false},
        {Local(1980, 1, 1, 0, 0, 0), true},
        {Local(2107, 12, 31, 23, 59, 59), true},
        {Local(2108, 1, 1, 0, 0, 0), false},
        {0, false},
    };
    for (const auto& c : cases) {
        std::uint32_t packed = 0;
        FileTime stamped = 0;
        EXPECT_EQ(os.PackFileAge(c.time, packed), c.inRange) << c.time;
        EXPECT_EQ(os.TwoSecondStamp(c.time, stamped), c.inRange) << c.time;
    }
    std::uint32_t first = 0;
    ASSERT_TRUE(os.PackFileAge(Local(1980, 1, 1, 0, 0, 0), first));
    EXPECT_EQ(first, (1u << 21) | (1u << 16));
}

TEST(PosixStamp, SetTimeGivesTheLastWriteTimeExactly) {
    TempTree tree;
    PosixPlatform os;
    WriteFile(tree / "f", "x");
    const int fd = open((tree / "f").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The odd ticks are 0.1234567 seconds, so a time cut to whole seconds or microseconds would
    // show.
    const FileTime wanted = (1700000000LL + 11644473600LL) * kTicks + 1234567;
    EXPECT_EQ(os.SetTime(fd, wanted), Error::None);
    close(fd);
    FileTime got = 0;
    ASSERT_EQ(os.GetLastWriteTime(FromNative(tree / "f"), got), Error::None);
    EXPECT_EQ(got, wanted);
    EXPECT_NE(os.GetLastWriteTime(FromNative(tree / "missing"), got), Error::None);
}

// tmpfs holds seconds up to the year 60,000 and beyond, far past a FileTime.
TEST_F(LocalZone, TimesBeyondAFileTimeHaveNoFileAge) {
    // Unchecked, the first value would wrap round in 64 bits to a believable date in 2043. All
    // three must stop at the limit instead.
    for (const std::int64_t seconds : {1'847'000'000'000LL, -1'847'000'000'000LL, 9'000'000'000'000'000'000LL}) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(seconds);
        ts.tv_nsec = 999999999;
        const FileTime time = posix::FileTimeFromTimespec(ts);
        EXPECT_EQ(time, seconds > 0 ? INT64_MAX : INT64_MIN) << seconds;
        std::uint32_t packed = 0;
        FileTime stamped = 0;
        EXPECT_FALSE(os.PackFileAge(time, packed)) << seconds;
        EXPECT_FALSE(os.TwoSecondStamp(time, stamped)) << seconds;
    }
    // The last second a FileTime holds is still converted exactly.
    timespec last{};
    // INT64_MAX / kTicks is 922337203685, a second of which only the first 4775807 ticks fit. The
    // second before it is the last to fit whole.
    last.tv_sec = static_cast<time_t>(INT64_MAX / kTicks - 11644473600 - 1);
    last.tv_nsec = 999999900;
    EXPECT_EQ(posix::FileTimeFromTimespec(last), (INT64_MAX / kTicks - 1) * kTicks + 9999999);
}

// A file system that put its own time on the way (exfat-fuse on close) gets
// the stamp again on the entry; a link gets it itself, never its target.
TEST(PosixStamp, ConfirmTimeSetsATimeThatDidNotHoldAgain) {
    TempTree tree;
    PosixPlatform os;
    WriteFile(tree / "f", "x");
    WriteFile(tree / "pointed", "x");
    ASSERT_EQ(symlink("pointed", (tree / "link").c_str()), 0);
    // A time in the past, which the entries just made cannot already carry.
    const FileTime wanted = (1700000000LL + 11644473600LL) * kTicks;
    FileTime before = 0;
    ASSERT_EQ(os.GetLastWriteTime(FromNative(tree / "pointed"), before), Error::None);
    std::unique_ptr<TargetDirectory> dir;
    ASSERT_EQ(os.OpenTargetRoot(FromNative(tree.Root().string()), dir), Error::None);

    for (const char* name : {"f", "link"}) {
        EXPECT_EQ(os.ConfirmTime(*dir, FromNative(name), wanted, true), Error::None) << name;
        struct stat st;
        // lstat reads the link's own time; stat would give that of its target.
        ASSERT_EQ(lstat((tree / name).c_str(), &st), 0);
        EXPECT_EQ(posix::FileTimeFromTimespec(st.st_mtim), wanted) << name;
    }
    FileTime after = 0;
    ASSERT_EQ(os.GetLastWriteTime(FromNative(tree / "pointed"), after), Error::None);
    EXPECT_EQ(after, before);
    EXPECT_NE(os.ConfirmTime(*dir, L"missing", wanted, true), Error::None);
}

}  // namespace
}  // namespace zunda

// One job given on the command line, from its header to its totals line, and
// the trees it leaves.
#include "scenario/expected_output.h"
#include "scenario/harness.h"

namespace zunda_test {
namespace {

using expect::Header;
using expect::Totals;

using SingleJob = ScenarioTest;

// A source without a mask, one new file and one empty subdirectory, update
// with recursion: the file is added with its time stamp brought to the
// two-second grid, the subdirectory is made; run again, nothing is to do.
TEST_F(SingleJob, UpdateAddsNewFileAndMakesSubdirectoryThenHasNothingToDo) {
    const std::string content = Pattern(1536);
    MakeFile("src/a.txt", content, At(2021, 3, 4, 5, 6, 7, 500000000));
    SetMode("src/a.txt", 0640);
    MakeDir("src/sub");
    MakeDir("dst");
    const std::string sourceBefore = Listing("src");

    const std::string src = P(Abs("src"));
    const std::string dst = P(Abs("dst"));
    const std::string start = "-->  mask added *.* " + Header(src, "*.*", dst, Opt("US"));

    const RunResult first = Run({src, dst, Opt("us")});
    EXPECT_EQ(first.exitCode, 0) << first;
    EXPECT_EQ(first.out, start +                                    //
                             "\r  +" + dst + Sep() + "a.txt\r\n" +  //
                             "\r\n  MKDIR: " + dst + Sep() + "sub\r\n" + Totals(1, 1, "2", 0));

    const std::string expectedTarget = "a.txt 1536 " + ContentTag(content) + " 2021-03-04 05:06:06\nsub/\n";
    EXPECT_EQ(Listing("dst"), expectedTarget);
    EXPECT_EQ(Listing("src"), sourceBefore);
    const timespec stamp = MTime("dst/a.txt");
    EXPECT_EQ(stamp.tv_sec, At(2021, 3, 4, 5, 6, 6).tv_sec) << "time stamp on the two-second step";
    EXPECT_EQ(stamp.tv_nsec, 0);
    // The Windows build copies attributes, not POSIX permission bits.
    if (!Wine()) {
        EXPECT_EQ(Mode("dst/a.txt"), 0640u);
    }

    const RunResult second = Run({src, dst, Opt("us")});
    EXPECT_EQ(second.exitCode, 0) << second;
    EXPECT_EQ(second.out, start + Totals(0, 1, "0", 0));
    EXPECT_EQ(Listing("dst"), expectedTarget);
    EXPECT_EQ(Listing("src"), sourceBefore);
}

}  // namespace
}  // namespace zunda_test

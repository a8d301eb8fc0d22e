// A reader of the output that goes away (zunda ... | head -c 200) does not
// stop a backup part-way: what cannot be written is dropped, every job runs
// to its end, and the exit status says how they went.
#include <signal.h>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);

using BrokenPipe = FaultTest;

TEST_F(BrokenPipe, AReaderThatGoesAwayStopsNothing) {
    for (const char* dir : {"src1", "src2"}) {
        for (int i = 0; i < 20; ++i) MakeFile(std::string(dir) + "/f" + std::to_string(i) + ".txt", dir, kOld);
    }
    MakeDir("dst1");
    MakeDir("dst2");
    // The comments between the jobs pause 40 ms each: head has long gone
    // when the second job writes.
    std::string jobs = W("src1") + " > " + W("dst1") + " " + Opt("u") + "\r\n";
    for (int i = 0; i < 10; ++i) jobs += "# pause\r\n";
    jobs += W("src2") + " > " + W("dst2") + " " + Opt("u") + "\r\n";
    MakeFile("jobs.lst", jobs);

    std::vector<std::string> args = {"bash", "-c", "\"$@\" | head -c 200 >head.out; echo ${PIPESTATUS[0]} >status",
                                     "run"};
    if (Wine()) args.push_back("wine");
    args.push_back(BinaryUnderTest());
    args.push_back(Opt("." + Sep() + "jobs.lst"));
    // The run gets the broken pipe's default, whatever this test process was
    // given.
    struct sigaction dflt = {};
    struct sigaction old = {};
    dflt.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dflt, &old);
    Child child = Start(args, false, false, false);
    ::sigaction(SIGPIPE, &old, nullptr);
    const RunResult shell = Finish(child);
    ASSERT_EQ(shell.exitCode, 0) << shell;

    EXPECT_EQ(ReadFile("status"), "0\n") << "the run did not end on its own";
    const std::string start = "ZUNDA - PROCESSING LIST : ." + Sep() + "jobs.lst\r\n" + W("src1") + " > " + W("dst1") +
                              " " + Opt("u") + "\r\n" + MaskAdded() + Header(W("src1"), "*.*", W("dst1"), Opt("U"));
    ASSERT_GE(start.size(), 200u);
    EXPECT_EQ(ReadFile("head.out"), start.substr(0, 200));
    for (const char* dir : {"1", "2"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(DirectoryNames(std::string("dst") + dir).size(), 20u);
        EXPECT_EQ(ReadFile(std::string("dst") + dir + "/f19.txt"), std::string("src") + dir);
    }
}

}  // namespace
}  // namespace zunda_test

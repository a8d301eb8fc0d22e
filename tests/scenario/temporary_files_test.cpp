// The copy's temporary file is its run's alone: two runs on one target file
// never take each other's, a killed run leaves no partial copy, and a user's
// file that merely looks like a temporary file is never touched, while the
// product's own are never taken for a job's files.
#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);

using TemporaryFiles = CopyWatchTest;

// Two runs copy different sources onto one large target file, each stopped
// halfway while the other runs; then one is killed, or both go on. The
// target is always a whole version, and a run that reports its copy done has
// its copy in place at that moment.
TEST_F(TemporaryFiles, TwoRunsOnOneTargetFileNeverMixTheirCopies) {
    const std::size_t size = 48 << 20;
    const std::string fromA = Pattern(size, 21), fromB = Pattern(size, 22), old = "old";
    enum End { AFinishesBKilled, AKilledBFinishes, BothFinishBFirst };
    struct Case {
        const char* name;
        End end;
    } cases[] = {
        {"A finishes, B is killed", AFinishesBKilled},
        {"A is killed, B finishes", AKilledBFinishes},
        {"both finish, B first", BothFinishBFirst},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of 48 MiB takes some 40 ms: a test that is kept off the CPU
        // that long sees a run finish before it stops it. Such a try shows
        // nothing of the case, and the case is tried again in a new tree.
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            const std::string top = "r" + std::to_string(number++);
            MakeFile(top + "/a/big.bin", fromA, kNew);
            MakeFile(top + "/b/big.bin", fromB, kNew);
            MakeFile(top + "/dst/big.bin", old, kOld);
            const std::string dst = W(top + "/dst");
            bool stopped = false;
            auto start = [&](const char* from) {
                const std::set<std::string> others = Extra(top + "/dst", {"big.bin"});
                // c: copied whatever the ages, so that both runs copy.
                Child child = Start({W(top + "/" + from) + Sep() + "*.*", dst, Opt("c")});
                const bool begun = WaitForCopy(top + "/dst", "big.bin", size, child.pid, 0, others);
                ::kill(child.pid, SIGSTOP);
                // Still under way once stopped: the case holds.
                stopped = begun && CopyBegun(top + "/dst", "big.bin", child.pid, 0, others);
                return child;
            };
            auto finish = [&](Child& child, const char* from, const std::string& content) {
                ::kill(child.pid, SIGCONT);
                const RunResult run = Finish(child);
                EXPECT_EQ(run.exitCode, 0) << run;
                EXPECT_TRUE(OneCopyWithDots(run.out, Header(W(top + "/" + from), "*.*", dst, Opt("C")) +
                                                         Line('=', In(dst, "big.bin"))) ||
                            OneCopyWithDots(run.out, Header(W(top + "/" + from), "*.*", dst, Opt("C")) +
                                                         Line('}', In(dst, "big.bin"))));
                EXPECT_TRUE(ReadFile(top + "/dst/big.bin") == content) << "the run said done, its copy is not there";
            };
            auto kill = [&](Child& child) {
                ::kill(child.pid, SIGKILL);
                Finish(child);
            };
            // A run that got through did so with its whole copy.
            auto whole = [&] {
                const std::string now = ReadFile(top + "/dst/big.bin");
                return now == old || now == fromA || now == fromB;
            };
            Child a = start("a");
            if (!stopped) {
                EXPECT_TRUE(whole()) << "the target is no whole version";
                kill(a);
                continue;
            }
            Child b = start("b");
            if (!stopped) {
                EXPECT_TRUE(whole()) << "the target is no whole version";
                kill(a);
                kill(b);
                continue;
            }
            const std::string now = ReadFile(top + "/dst/big.bin");
            held = true;
            EXPECT_TRUE(now == old) << "a copy took the place before it was complete";
            switch (c.end) {
                case AFinishesBKilled:
                    finish(a, "a", fromA);
                    kill(b);
                    EXPECT_TRUE(ReadFile(top + "/dst/big.bin") == fromA);
                    break;
                case AKilledBFinishes:
                    kill(a);
                    finish(b, "b", fromB);
                    break;
                case BothFinishBFirst:
                    finish(b, "b", fromB);
                    finish(a, "a", fromA);
                    break;
            }
            ExpectNoPartialCopy(top + "/dst", {{"big.bin", c.end == AKilledBFinishes ? fromB : fromA}});
        }
        EXPECT_TRUE(held) << "in five tries the runs were never both stopped in the middle of their copies";
    }
}

// Two runs at once from two sources onto one target of many small files,
// in folders that are there and folders both make, copies made ahead in
// both: each run ends without a failure (on POSIX; where one comes, it
// shows), each file is one run's whole copy
// (one that the other run found in place is decided by its age, never
// replaced unseen), nothing temporary is left and neither source changes.
TEST_F(TemporaryFiles, TwoRunsOfManyFilesOnOneTargetLeaveEachFileWhole) {
    std::vector<std::string> names;
    for (const char* dir : {"there/", "new/", "new/below/", "other/"})
        for (int i = 0; i < 40; ++i) names.push_back(std::string(dir) + "f" + std::to_string(i) + ".txt");
    for (const std::string& name : names) {
        MakeFile("a/" + name, "A " + name, kNew);
        MakeFile("b/" + name, "B " + name, kNew);
    }
    for (int i = 0; i < 40; i += 2) MakeFile("dst/there/f" + std::to_string(i) + ".txt", "old", kOld);
    const std::string sourceA = Listing("a"), sourceB = Listing("b");
    const std::string dst = W("dst");
    Child a = Start({W("a") + Sep() + "*.*", dst, Opt("us")});
    Child b = Start({W("b") + Sep() + "*.*", dst, Opt("us")});
    for (Child* child : {&a, &b}) {
        const RunResult run = Finish(*child);
        // Windows renames over no file the other run still holds open: that
        // failure may come, and shows.
        const bool failureShown = run.out.find("**") != std::string::npos;
        if (!Wine()) {
            EXPECT_FALSE(failureShown) << run.out;
        }
        EXPECT_EQ(run.exitCode, failureShown ? 2 : 0) << run << run.out;
    }
    for (const std::string& name : names) {
        const std::string content = ReadFile("dst/" + name);
        EXPECT_TRUE(content == "A " + name || content == "B " + name) << name << ": " << content;
    }
    for (const char* dir : {"dst/there", "dst/new", "dst/new/below", "dst/other"}) {
        for (const std::string& name : Names(dir))
            EXPECT_EQ(name.find("zunda-tmp"), std::string::npos) << dir << "/" << name;
        EXPECT_EQ(Names(dir).size(), std::string(dir) == "dst/new" ? 41u : 40u) << dir;
    }
    EXPECT_EQ(Listing("a"), sourceA);
    EXPECT_EQ(Listing("b"), sourceB);
}

// Files named like temporary files, the old fixed form and the product's own
// form, stand in the source and the target. Every mode leaves the user's own
// where they are; one of the product's own form is never copied, in either
// direction, and never removed.
TEST_F(TemporaryFiles, AFileThatLooksTemporaryIsNeverTouched) {
    const std::string mark = Wine() ? "~" : ".";
    const std::string plain = mark + "a.txt.zunda-tmp";                     // the fixed form of before
    const std::string product = mark + "a.txt.zunda-tmp-0123456789abcdef";  // the product's own form
    const std::string leftover = mark + "b.txt.zunda-tmp-fedcba9876543210";
    int number = 0;
    for (const char* codes : {"us", "ush", "ms", "msh", "mshz", "bsh", "csv", "csih"}) {
        SCOPED_TRACE(codes);
        const std::string top = "t" + std::to_string(number++);
        MakeFile(top + "/src/a.txt", "new a", kNew);
        MakeFile(top + "/src/" + plain, "user's in the source", kNew);
        MakeFile(top + "/src/" + product, "look-alike in the source", kNew);
        MakeFile(top + "/dst/a.txt", "old a", kOld);
        MakeFile(top + "/dst/" + plain, "user's in the target", kOld);
        MakeFile(top + "/dst/" + product, "look-alike in the target", kOld);
        MakeFile(top + "/dst/" + leftover, "left by another run", kOld);
        const RunResult run = Run({W(top + "/src") + Sep() + "*.*", W(top + "/dst"), Opt(codes)});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(ReadFile(top + "/dst/a.txt"), "new a");
        EXPECT_EQ(ReadFile(top + "/src/" + product), "look-alike in the source");
        EXPECT_EQ(ReadFile(top + "/dst/" + product), "look-alike in the target");
        EXPECT_EQ(ReadFile(top + "/dst/" + leftover), "left by another run");
        EXPECT_FALSE(Exists(top + "/src/" + leftover)) << "carried back into the source";
        // The fixed form is an ordinary name: the user's file, copied like any.
        EXPECT_EQ(ReadFile(top + "/src/" + plain), "user's in the source");
        const std::string there = ReadFile(top + "/dst/" + plain);
        EXPECT_TRUE(there == "user's in the target" || there == "user's in the source") << there;
        EXPECT_EQ(run.out.find(product), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(leftover), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace zunda_test

// Runs that are killed while they copy, and sources that change under a
// run: every target is its old or its new version, a killed run leaves no
// partial copy behind (the copy has no name until it is complete, or the
// system removes it with the run), and a copy that met a changing source
// carries the time read before it began, so that the next run copies it
// again.
#include <random>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);
const timespec kNewer = At(2020, 1, 3, 12, 0, 0);

using InterruptTest = CopyWatchTest;

TEST_F(InterruptTest, KilledRunLeavesEachTargetOldOrNew) {
    const std::string bigNew = Pattern(32 << 20, 1), bigOld = Pattern(3 << 20, 2);
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"big.bin", {bigOld, bigNew}},
        {"s1.txt", {"old s1", "new s1"}},
        {"s2.txt", {"old s2", "new s2"}},
        {"s3.txt", {"old s3", "new s3"}},
    };
    std::set<std::string> known;
    for (const auto& [name, versions] : files) {
        MakeFile("src/" + name, versions.second, kNew);
        known.insert(name);
    }
    const unsigned seed = std::random_device{}();
    RecordProperty("seed", static_cast<int>(seed % 100000));
    std::mt19937 random(seed);
    struct Point {
        const char* name;
        bool afterBegin;  // counted from the moment the copy of big.bin begins
        int milliseconds;
    } points[] = {
        {"at once", false, 0},
        {"after 30 ms", false, 30},
        {"as the copy of big.bin begins", true, 0},
        {"2 ms into it", true, 2},
        {"at a random point into it", true, static_cast<int>(random() % 25)},
    };
    // Under Wine the small files come after big.bin, and their copies made
    // ahead wait, in temporary files of their own, while it is copied.
    int aheadAtKill = 0;
    int number = 0;
    for (const auto& point : points) {
        SCOPED_TRACE(::testing::Message() << point.name << " (" << point.milliseconds << " ms, seed " << seed << ")");
        const std::string dst = "k" + std::to_string(number++);
        for (const auto& [name, versions] : files) MakeFile(dst + "/" + name, versions.first, kOld);
        const std::vector<std::string> args = {W("src") + Sep() + "*.*", W(dst), Opt("u")};

        Child child = Start(args);
        if (point.afterBegin) WaitForCopy(dst, "big.bin", bigNew.size(), child.pid, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(point.milliseconds));
        if (Wine() && point.afterBegin) {
            for (const auto& left : Extra(dst, known)) aheadAtKill += StartsWith(left, "~s") ? 1 : 0;
        }
        ::kill(child.pid, SIGKILL);
        Finish(child);

        for (const auto& [name, versions] : files) {
            const std::string now = ReadFile(dst + "/" + name);
            EXPECT_TRUE(now == versions.first || now == versions.second) << name << " is neither old nor new";
        }
        std::map<std::string, std::string> complete;
        for (const auto& [name, versions] : files) complete[name] = versions.second;
        ExpectNoPartialCopy(dst, complete);
        const std::set<std::string> left = Extra(dst, known);

        const RunResult again = Run(args);
        EXPECT_EQ(again.exitCode, 0) << again;
        EXPECT_NE(again.out.find(",  ERRORS 0\r\n"), std::string::npos) << again.out;
        std::vector<std::string> expected;
        for (const auto& [name, versions] : files) expected.push_back(FileEntry(name, versions.second, kNew));
        for (const auto& name : left)
            expected.push_back(FileEntry(name, ReadFile(dst + "/" + name), MTime(dst + "/" + name)));
        EXPECT_EQ(Listing(dst), Tree(expected));
    }
    if (Wine()) {
        EXPECT_GT(aheadAtKill, 0) << "no copy made ahead stood when a run was killed";
    }
}

// New folders are copied ahead whole while the walk copies the files above
// them, into files of the folder above that vanish with the run. A run killed
// then leaves nothing of them: no folder the walk had not made, no copy.
TEST_F(InterruptTest, KilledRunLeavesNothingOfTheFoldersCopiedAhead) {
    const std::string big = Pattern(32 << 20, 3);
    MakeFile("src/big.bin", big, kNew);
    std::vector<std::string> expected = {FileEntry("big.bin", big, kNew)};
    for (const std::string folder : {"b", "c"}) {
        expected.push_back(folder + "/");
        for (int i = 0; i < 20; ++i) {
            const std::string name = folder + "/s" + std::to_string(i) + ".txt";
            MakeFile("src/" + name, "small " + name, kNew);
            expected.push_back(FileEntry(name, "small " + name, kNew));
        }
    }
    MakeDir("dst");
    const std::vector<std::string> args = {W("src"), W("dst"), Opt("us")};
    Child child = Start(args);
    bool begun = WaitForCopy("dst", "big.bin", big.size(), child.pid, 64);
    // Under Wine the copies made ahead stand in the target as hidden files
    // of the temporary form until they are put in place.
    int ahead = 0;
    if (Wine() && begun) {
        WaitFor(
            [&] {
                ahead = 0;
                for (const auto& left : Extra("dst", {"big.bin"})) ahead += StartsWith(left, "~s") ? 1 : 0;
                return ahead > 0 || Size("dst/big.bin") == big.size();
            },
            std::chrono::milliseconds(10000), std::chrono::microseconds(1000));
        begun = Size("dst/big.bin") != big.size();
    }
    ::kill(child.pid, SIGKILL);
    Finish(child);
    if (begun) {
        // Empty temporary files a kill left (Windows) are no later run's to
        // remove; the folders the run made may hold them too.
        for (const auto& left : ExpectNoPartialCopy("dst", {{"big.bin", big}})) ::unlink(Abs("dst/" + left).c_str());
        for (const std::string folder : {"dst/b", "dst/c"}) {
            for (const auto& left : Extra(folder, {})) {
                if (EmptyTemporaryFile(folder, left)) ::unlink(Abs(folder + "/" + left).c_str());
            }
        }
        if (Wine()) {
            EXPECT_GT(ahead, 0) << "no folder was copied ahead";
        }
    }
    const RunResult again = Run(args);
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_EQ(Listing("dst"), Tree(expected));
}

// The copy is stopped as soon as it has begun, the source is changed, and the
// copy goes on. Whatever the copy took, it carries the source's time from
// before the change; the next run therefore copies the file again.
TEST_F(InterruptTest, SourceChangedWhileCopiedIsCopiedAgain) {
    const std::size_t size = 48 << 20, part = 1 << 20;
    enum Change { Grows, Shrinks, RewrittenAtItsEnd, Vanishes };
    struct Case {
        const char* name;
        Change change;
    } cases[] = {
        {"grows", Grows},
        {"shrinks", Shrinks},
        {"is rewritten at its end", RewrittenAtItsEnd},
        {"vanishes", Vanishes},
    };
    int midCopy = 0;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = "c" + std::to_string(number++);
        const std::string before = Pattern(size, 10 + number);
        const std::string src = W(top + "/src"), dst = W(top + "/dst");
        const std::vector<std::string> args = {src + Sep() + "*.*", dst, Opt("u")};
        // A copy that was over before it was seen is tried again.
        Child child;
        for (int attempt = 0; attempt < 3; ++attempt) {
            MakeFile(top + "/src/big.bin", before, kNew);
            MakeFile(top + "/dst/big.bin", "old", kOld);
            child = Start(args);
            if (WaitForCopy(top + "/dst", "big.bin", size, child.pid)) break;
            Finish(child);
        }
        ASSERT_GT(child.pid, 0) << "the copy was never caught under way";
        ::kill(child.pid, SIGSTOP);
        if (Size(top + "/dst/big.bin") != size) ++midCopy;
        std::string after = before;
        const std::string path = Abs(top + "/src/big.bin");
        if (c.change == Grows) {
            after += Pattern(part, 99);
            std::ofstream(path, std::ios::binary | std::ios::app) << Pattern(part, 99);
        } else if (c.change == Shrinks) {
            after.resize(part);
            EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(part)), 0);
        } else if (c.change == RewrittenAtItsEnd) {
            after.replace(size - part, part, Pattern(part, 98));
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(size - part));
            out << Pattern(part, 98);
        } else {
            EXPECT_EQ(::unlink(path.c_str()), 0);
        }
        if (c.change != Vanishes) SetMTime(top + "/src/big.bin", kNewer);
        ::kill(child.pid, SIGCONT);
        const RunResult first = Finish(child);
        EXPECT_EQ(first.exitCode, 0) << first;
        EXPECT_TRUE(OneCopyWithDots(first.out, Header(src, "*.*", dst, Opt("U")) + Line('}', In(dst, "big.bin"))));

        const std::string copied = ReadFile(top + "/dst/big.bin");
        EXPECT_EQ(MTime(top + "/dst/big.bin").tv_sec, kNew.tv_sec) << "the time read before the copy began";
        switch (c.change) {
            case Grows:
                EXPECT_TRUE(copied.size() >= size && StartsWith(after, copied)) << copied.size();
                break;
            case Shrinks:
                EXPECT_TRUE(copied.size() >= part && StartsWith(before, copied)) << copied.size();
                break;
            case RewrittenAtItsEnd:
                EXPECT_TRUE(copied.size() == size && StartsWith(copied, before.substr(0, size - part)));
                break;
            case Vanishes:
                EXPECT_TRUE(copied == before) << copied.size();
                break;
        }
        EXPECT_EQ(Names(top + "/dst"), (std::set<std::string>{"big.bin"}));

        const RunResult second = Run(args);
        EXPECT_EQ(second.exitCode, 0) << second;
        if (c.change == Vanishes) {
            EXPECT_EQ(second.out, Header(src, "*.*", dst, Opt("U")) + Totals(0, 0, "0", 0));
            EXPECT_EQ(Listing(top + "/dst"), Tree({FileEntry("big.bin", before, kNew)}));
        } else {
            EXPECT_TRUE(OneCopyWithDots(second.out, Header(src, "*.*", dst, Opt("U")) + Line('}', In(dst, "big.bin"))));
            EXPECT_EQ(Listing(top + "/dst"), Tree({FileEntry("big.bin", after, kNewer)}));
        }
    }
    // How many of the cases were caught with the copy half done.
    RecordProperty("stopped_mid_copy", midCopy);
}

// While the per-file prompt waits, the source changes: the copy takes the
// file as it is when the copy begins, with the time read then; a file gone
// by then fails as a read and the old target stays.
TEST_F(InterruptTest, SourceChangedAtThePromptIsTakenAsTheCopyFindsIt) {
    enum Change { Grows, Shrinks, Vanishes };
    struct Case {
        const char* name;
        Change change;
        const char* content;  // of the source when the answer is given
    } cases[] = {
        {"grows", Grows, "b at listing, and more"},
        {"shrinks", Shrinks, "b"},
        {"vanishes", Vanishes, ""},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = "q" + std::to_string(number++);
        MakeFile(top + "/src/b.txt", "b at listing", kNew);
        MakeFile(top + "/dst/b.txt", "old b", kOld);
        const std::string src = W(top + "/src"), dst = W(top + "/dst");

        Child child = Start({src + Sep() + "*.*", dst, Opt("up")}, false, true);
        const std::string prompt = "\r  }" + In(src, "b.txt") + "\r\n   copy Yes-No-All-Quit ?  ";
        EXPECT_TRUE(WaitFor([&] { return child.Out().find(prompt) != std::string::npos; }))
            << "no prompt: " << child.Out();
        if (c.change == Vanishes) {
            EXPECT_EQ(::unlink(Abs(top + "/src/b.txt").c_str()), 0);
        } else {
            MakeFile(top + "/src/b.txt", c.content, kNewer);
        }
        child.Answer("y\n");
        const RunResult run = Finish(child);
        const bool gone = c.change == Vanishes;
        EXPECT_EQ(run.exitCode, gone ? 2 : 0) << run;
        EXPECT_EQ(run.out, Header(src, "*.*", dst, Opt("UP")) + prompt + Line('}', In(dst, "b.txt")) +
                               (gone ? Warning("Unable to read : " + In(src, "b.txt")) : "") +
                               Totals(gone ? 0 : 1, 1, "0", gone ? 1 : 0));
        EXPECT_EQ(Listing(top + "/dst"),
                  Tree({gone ? FileEntry("b.txt", "old b", kOld) : FileEntry("b.txt", c.content, kNewer)}));
    }
}

}  // namespace
}  // namespace zunda_test

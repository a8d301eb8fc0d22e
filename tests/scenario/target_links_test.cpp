// Links in the target tree and links swapped in while a run works: no change
// of a run lands outside its target or inside the source of a one-way pass.
// A target subdirectory that a link puts outside the target, or at or inside
// the source, is not entered ("Unable to enter linked directory", counted);
// one that stays inside the target is walked as any other. The source and a
// folder outside both trees are compared byte for byte and time for time
// before and after every run.
#include <atomic>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);

// Everything below rel exactly: kind, mode, size, content, time to the
// nanosecond, where a link leads.
std::string Exact(const std::string& path) {
    std::vector<std::string> lines;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                           const std::string& prefix) {
        for (const auto& name : NamesIn(dir)) {
            const std::string full = dir + "/" + name;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) continue;
            std::string line = prefix + name + " " + std::to_string(st.st_mode) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (S_ISLNK(st.st_mode)) {
                std::string target(4096, '\0');
                const ssize_t n = ::readlink(full.c_str(), &target[0], target.size());
                target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                line += " -> " + target;
            } else if (S_ISREG(st.st_mode)) {
                line += " " + std::to_string(st.st_size) + " " + ContentTag(SlurpFile(full));
            }
            lines.push_back(line);
            if (S_ISDIR(st.st_mode)) walk(full, prefix + name + "/");
        }
    };
    walk(path, "");
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class TargetLinks : public FaultTest {
protected:
    // src with a file and a subdirectory "sub"; outside with files of the
    // names the runs write and delete, so that a run that went through a link
    // would change them; tgt with an older a.txt.
    void MakeTrees(const std::string& top) {
        MakeFile(top + "/src/a.txt", "new a", kNew);
        MakeFile(top + "/src/sub/b.txt", "new b", kNew);
        for (const char* name : {"a.txt", "b.txt", "x.txt", "gone.txt", "sub/b.txt"})
            MakeFile(top + "/outside/" + name, std::string("outside ") + name, kOld);
        MakeFile(top + "/tgt/a.txt", "old a", kOld);
    }
    // Runs and checks that the source and the outside folder are as they were.
    RunResult RunUnchanged(const std::string& top, const std::string& codes) {
        const std::string source = Exact(Abs(top + "/src")), outside = Exact(Abs(top + "/outside"));
        const RunResult run = Run({W(top + "/src") + Sep() + "*.*", W(top + "/tgt"), Opt(codes)});
        EXPECT_EQ(Exact(Abs(top + "/src")), source) << "the source changed";
        EXPECT_EQ(Exact(Abs(top + "/outside")), outside) << "the outside folder changed";
        return run;
    }
    static std::string Upper(std::string codes) {
        for (auto& c : codes) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return codes;
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

// Every mode against target subdirectories that lead to the source, into it,
// and out of the target: none is entered, each is said once, and nothing on
// either side of them changes; the level's own files and its real
// subdirectories are handled as usual.
TEST_F(TargetLinks, ALinkOutOfTheTargetIsNotEnteredInAnyMode) {
    const std::vector<std::pair<std::string, std::string>> links = {
        {"l1", "../src"}, {"l2", "../src/sub"}, {"l3", "../outside"}};
    int number = 0;
    for (const char* codes : {"us", "ms", "msz", "csv", "csi", "usq"}) {
        SCOPED_TRACE(codes);
        const std::string top = "l" + std::to_string(number++);
        MakeTrees(top);
        for (const auto& [name, link] : links) {
            MakeFile(top + "/src/" + name + "/x.txt", "new x", kNew);
            MakeLink(top + "/tgt/" + name, link);
        }
        const RunResult run = RunUnchanged(top, codes);
        const std::string src = W(top + "/src"), dst = W(top + "/tgt"), mode = codes;
        EXPECT_EQ(run.exitCode, 2) << run;
        std::vector<std::string> blocks = {Mkdir(In(dst, "sub")) +
                                           (mode == "usq" ? "" : Line('+', In(dst, "sub" + Sep() + "b.txt")))};
        for (const auto& [name, link] : links) {
            blocks.push_back(Warning("Unable to enter linked directory: " + In(dst, name)));
            struct stat st {};
            EXPECT_TRUE(::lstat(Abs(top + "/tgt/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                << name << ": the link is the user's and stays";
        }
        const std::string totals = Totals(2, 2, "0", 3);
        if (mode == "csv" || mode == "csi") {
            // The old version of a.txt is kept as usual; only the links count.
            for (const auto& block : blocks) EXPECT_EQ(Count(run.out, block), 1) << block << "\n" << run.out;
            EXPECT_NE(run.out.find(totals), std::string::npos) << run.out;
        } else {
            const std::string first = mode == "usq" ? "" : Line('}', In(dst, "a.txt"));
            EXPECT_TRUE(
                expect::InAnyOrder(run.out, {{Header(src, "*.*", dst, Opt(Upper(codes))) + first}, blocks, {totals}}));
        }
        EXPECT_EQ(ReadFile(top + "/tgt/a.txt"), "new a");
        EXPECT_EQ(ReadFile(top + "/tgt/sub/b.txt"), "new b");
    }
}

// A link that stays inside the target is walked as any directory; a linked
// "@bak@" that leads out of it, or into the source, takes no old version.
TEST_F(TargetLinks, ALinkInsideTheTargetIsWalkedAndALinkedOldVersionsDirectoryIsNot) {
    MakeTrees("in");
    MakeDir("in/tgt/real");
    MakeLink("in/tgt/sub", "real");
    const RunResult inside = RunUnchanged("in", "us");
    const std::string dst = W("in/tgt");
    EXPECT_EQ(inside.exitCode, 0) << inside;
    EXPECT_EQ(inside.out, Header(W("in/src"), "*.*", dst, Opt("US")) + Line('}', In(dst, "a.txt")) +
                              Line('+', In(dst, "sub" + Sep() + "b.txt")) + Totals(2, 2, "0", 0));
    EXPECT_EQ(ReadFile("in/tgt/real/b.txt"), "new b");

    for (const char* codes : {"usi", "msi"}) {
        SCOPED_TRACE(codes);
        const std::string top = std::string("b") + codes;
        MakeTrees(top);
        // One level whose "@bak@" leads out of the target, one whose leads to
        // the source.
        for (const char* level : {"out", "in"}) {
            MakeFile(top + "/src/" + level + "/a.txt", "new a", kNew);
            MakeFile(top + "/tgt/" + level + "/a.txt", "old a", kOld);
            MakeFile(top + "/tgt/" + level + "/gone.txt", "gone", kOld);
            MakeLink(top + "/tgt/" + level + "/@bak@", level[0] == 'o' ? "../../outside" : "../../src");
        }
        MakeFile(top + "/tgt/sub/b.txt", "old b", kOld);
        const RunResult run = RunUnchanged(top, codes);
        const std::string t = W(top + "/tgt"), mirror = codes;
        EXPECT_EQ(run.exitCode, 2) << run;
        for (const char* level : {"out", "in"}) {
            SCOPED_TRACE(level);
            const std::string at = In(t, level);
            // Said once for the level, at its first need.
            EXPECT_EQ(Count(run.out, Warning("Unable to enter linked directory: " + In(at, "@bak@"))), 1) << run.out;
            EXPECT_EQ(Count(run.out, Warning("Unable to keep old version: " + In(at, "a.txt"))), 1) << run.out;
            EXPECT_EQ(Count(run.out, Warning("Unable to delete: " + In(at, "gone.txt"))), mirror == "msi" ? 1 : 0);
            EXPECT_EQ(ReadFile(top + "/tgt/" + level + "/a.txt"), "old a");
            EXPECT_EQ(ReadFile(top + "/tgt/" + level + "/gone.txt"), "gone");
        }
        // Where "@bak@" is a real directory, or is made, the old versions go
        // there: those of a.txt and of sub/b.txt.
        EXPECT_EQ(ReadFile(top + "/tgt/sub/b.txt"), "new b");
        EXPECT_EQ(Count(run.out, "\r  ^"), 2) << run.out;
    }
}

// A mirror whose source lacks the linked subdirectories removes each link
// itself, never what it leads to. Wine takes every removal of a link for one
// of what it shows, so the Windows build there leaves the links and says so.
TEST_F(TargetLinks, AMirrorRemovesALinkItselfNeverWhatItLeadsTo) {
    for (const char* codes : {"ms", "msz"}) {
        SCOPED_TRACE(codes);
        const std::string top = std::string("m") + codes;
        MakeTrees(top);
        MakeLink(top + "/tgt/tosource", "../src");
        MakeLink(top + "/tgt/tooutside", "../outside");
        const RunResult run = RunUnchanged(top, codes);
        const std::string t = W(top + "/tgt");
        std::vector<std::string> removals;
        for (const char* name : {"tosource", "tooutside"}) {
            removals.push_back(Wine() ? Warning("Unable to delete: " + In(t, name))
                                      : expect::Line("$DEL_DIR:  ", In(t, name)));
            EXPECT_EQ(Exists(top + "/tgt/" + name), Wine()) << name;
        }
        EXPECT_EQ(run.exitCode, Wine() ? 2 : 0) << run;
        EXPECT_TRUE(expect::InAnyOrder(
            run.out, {{Header(W(top + "/src"), "*.*", t, Opt(Upper(codes)))},
                      removals,
                      {Line('}', In(t, "a.txt")) + Mkdir(In(t, "sub")) + Line('+', In(t, "sub" + Sep() + "b.txt")) +
                       Totals(2, 2, "0", Wine() ? 2 : 0)}}));
    }
}

// The swap at a prompt: the target subdirectory that the run is in becomes a
// link to the outside folder while the run waits. The copy lands in the
// directory the run had opened, or fails and is counted; a mirror that
// reaches the swapped directory later does not enter it.
TEST_F(TargetLinks, ASwapWhileTheRunWaitsRedirectsNothing) {
    struct Case {
        const char* codes;
        bool inSub;  // the swap waits for the prompt of sub/b.txt, else of a.txt
    } cases[] = {{"usp", true}, {"mszp", false}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        const std::string top = "p" + std::to_string(number++);
        MakeTrees(top);
        MakeFile(top + "/tgt/sub/extra.txt", "extra", kOld);
        MakeFile(top + "/outside/extra.txt", "outside extra", kOld);
        const std::string outside = Exact(Abs(top + "/outside")), source = Exact(Abs(top + "/src"));
        const std::string src = W(top + "/src"), dst = W(top + "/tgt");
        Child child = Start({src + Sep() + "*.*", dst, Opt(c.codes)}, false, true);
        auto waitForPrompt = [&](const std::string& file) {
            const std::string prompt = In(src, file) + "\r\n   copy Yes-No-All-Quit ? ";
            return WaitFor([&] { return child.Out().find(prompt) != std::string::npos; });
        };
        ASSERT_TRUE(waitForPrompt("a.txt")) << child.Out();
        const std::string prompted = c.inSub ? "sub" + Sep() + "b.txt" : "a.txt";
        if (c.inSub) {
            child.Answer("y\n");
            ASSERT_TRUE(waitForPrompt(prompted)) << child.Out();
        }
        ASSERT_EQ(::rename(Abs(top + "/tgt/sub").c_str(), Abs(top + "/tgt/held").c_str()), 0);
        MakeLink(top + "/tgt/sub", "../outside");
        child.Answer("a\n");
        const RunResult run = Finish(child);
        EXPECT_EQ(Exact(Abs(top + "/outside")), outside) << "the outside folder changed\n" << run.out;
        EXPECT_EQ(Exact(Abs(top + "/src")), source) << "the source changed";
        if (c.inSub) {
            // Written where the run was, or refused where the platform cannot
            // hold the directory in place (Wine).
            const bool landed = ReadFile(top + "/tgt/held/b.txt") == "new b";
            EXPECT_TRUE(landed ||
                        run.out.find("** WARNING ** Unable to write : " + In(src, prompted)) != std::string::npos)
                << run.out;
            EXPECT_EQ(run.exitCode, landed ? 0 : 2) << run;
        } else {
            EXPECT_NE(run.out.find(Warning("Unable to enter linked directory: " + In(dst, "sub"))), std::string::npos)
                << run.out;
            EXPECT_EQ(ReadFile(top + "/tgt/held/extra.txt"), "extra");
        }
    }
}

// A helper swaps target directories for links to the outside folder and
// back, over and over, while a backup and a mirror walk a large tree: the
// outside folder never gains or loses anything.
TEST_F(TargetLinks, DirectoriesSwappedForLinksDuringTheWalkRedirectNothing) {
    if (Wine())
        GTEST_SKIP() << "Wine resolves each call by its path text, so a swap can slip between a check and a call";
    constexpr int kDirs = 40, kFiles = 25;
    for (int d = 0; d < kDirs; ++d) {
        for (int f = 0; f < kFiles; ++f) {
            const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
            MakeFile("src/" + name, "new " + name, kNew);
            if (f % 2 == 0) MakeFile("tgt/" + name, "old " + name, kOld);
        }
        MakeFile("tgt/d" + std::to_string(d) + "/extra.txt", "extra", kOld);
    }
    for (int f = 0; f < kFiles; ++f) MakeFile("outside/f" + std::to_string(f) + ".txt", "outside", kOld);
    MakeFile("outside/extra.txt", "outside extra", kOld);
    const std::string outside = Exact(Abs("outside"));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (int i = 0; !stop; i = (i + 1) % kDirs) {
            const std::string dir = Abs("tgt/d" + std::to_string(i)), held = dir + ".held";
            if (::rename(dir.c_str(), held.c_str()) != 0) continue;
            if (::symlink(Abs("outside").c_str(), dir.c_str()) == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ::unlink(dir.c_str());
            }
            ::rename(held.c_str(), dir.c_str());
            ++swaps;
        }
    });
    std::vector<RunResult> runs;
    for (const char* codes : {"us", "msz", "ms", "csv"})
        runs.push_back(Run({W("src") + Sep() + "*.*", W("tgt"), Opt(codes)}));
    stop = true;
    swapper.join();
    RecordProperty("swaps", swaps.load());
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(Exact(Abs("outside")), outside) << "the outside folder changed";
    for (const auto& run : runs) EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run;
    // Once nothing is swapped any more, one more run finds it all in place.
    const RunResult again = Run({W("src") + Sep() + "*.*", W("tgt"), Opt("ms")});
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_EQ(Exact(Abs("outside")), outside);
}

}  // namespace
}  // namespace zunda_test

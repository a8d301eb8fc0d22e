// Faults of the Windows build under Wine: targets with the read-only,
// hidden and system attributes, files that another process holds open
// without sharing, paths longer than 260 characters, names that Windows
// keeps for devices or cuts short, and links in the target.
#include "scenario/expected_output.h"
#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);

using expect::ResetNotice;

constexpr const char* kAttrib = "C:\\windows\\system32\\attrib.exe";

class WineFaults : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        if (!Wine()) GTEST_SKIP() << "Windows build under Wine only";
    }

    // Runs a program of the Wine prefix to its end; its standard output.
    std::string RunWine(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"wine"};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child = Start(argv, false, false, false);
        const RunResult result = Finish(child);
        EXPECT_EQ(result.exitCode, 0) << result;
        return result.out;
    }

    // attrib's flags of a file, as letters, e.g. "RHS" (A, the archive bit, left out).
    void Attrib(const std::string& flags, const std::string& rel) {
        // By its full path: cmd finds nothing when the run's PATH is bare.
        std::vector<std::string> args = {kAttrib};
        for (char flag : flags) args.push_back(std::string("+") + flag);
        args.push_back(W(rel));
        RunWine(args);
    }
    std::string Flags(const std::string& rel) {
        const std::string out = RunWine({kAttrib, W(rel)});
        const std::size_t path = out.find(W(rel));
        std::string flags;
        for (char c : out.substr(0, path))
            if (c == 'R' || c == 'H' || c == 'S') flags += c;
        return flags;
    }

    // The helper beside zunda.exe that holds a file open; ends with Release.
    Child Hold(const std::string& rel) {
        const std::string binary = BinaryUnderTest();
        const std::string helper = binary.substr(0, binary.rfind('/')) + "/zunda_hold_open.exe";
        Child child;
        if (::access(helper.c_str(), R_OK) != 0) {
            ADD_FAILURE() << "no helper " << helper;
            return child;
        }
        child = Start({"wine", helper, W(rel), "none"}, false, true, false);
        EXPECT_TRUE(WaitFor([&] { return child.Out().find("held") != std::string::npos; })) << child.Out();
        return child;
    }
};

// Each protected target is reset with a notice and replaced, and takes the
// source's plain attributes; under mirror a protected file the source lacks
// is reset and removed, a hidden or system one only with h.
TEST_F(WineFaults, ReadOnlyHiddenAndSystemTargets) {
    const std::map<std::string, std::string> flags = {{"r.txt", "R"}, {"h.txt", "H"}, {"s.txt", "S"}, {"rhs.txt", "RHS"}};
    for (const auto& [name, set] : flags) {
        MakeFile("src/" + name, "new " + name, kNew);
        MakeFile("dst/" + name, "old " + name, kOld);
        Attrib(set, "dst/" + name);
    }
    if (Flags("dst/h.txt") != "H") GTEST_SKIP() << "this file system keeps no hidden attribute for Wine";

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("u")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("U")) + ForEach("src", [&](const std::string& name) {
                           return Line('}', W("dst/" + name)) + ResetNotice(W("dst/" + name));
                       }) + Totals(4, 4, "0", 0));
    std::vector<std::string> expected;
    for (const auto& [name, set] : flags) {
        expected.push_back(FileEntry(name, "new " + name, kNew));
        EXPECT_EQ(Flags("dst/" + name), "") << name;
    }
    EXPECT_EQ(Listing("dst"), Tree(expected));

    MakeFile("src2/keep.txt", "k", kOld);
    MakeFile("dst2/keep.txt", "k", kOld);
    for (const auto& [name, set] : flags) {
        MakeFile("dst2/gone-" + name, "g", kOld);
        Attrib(set, "dst2/gone-" + name);
    }
    const RunResult plain = Run({W("src2") + Sep() + "*.*", W("dst2"), Opt("mz")});
    EXPECT_EQ(plain.exitCode, 0) << plain;
    EXPECT_EQ(plain.out, Header(W("src2"), "*.*", W("dst2"), Opt("MZ")) + ResetNotice(W("dst2/gone-r.txt")) +
                             expect::Line("*DELETE: ", W("dst2/gone-r.txt")) + Totals(0, 1, "0", 0));
    EXPECT_EQ(Names("dst2"), (std::set<std::string>{"gone-h.txt", "gone-rhs.txt", "gone-s.txt", "keep.txt"}));
    const std::string removed = ForEach("dst2", [&](const std::string& name) {
        if (name == "keep.txt") return std::string();
        return ResetNotice(W("dst2/" + name)) + expect::Line("*DELETE: ", W("dst2/" + name));
    });
    const RunResult all = Run({W("src2") + Sep() + "*.*", W("dst2"), Opt("mhz")});
    EXPECT_EQ(all.exitCode, 0) << all;
    EXPECT_EQ(all.out, Header(W("src2"), "*.*", W("dst2"), Opt("MHZ")) + removed + Totals(0, 1, "0", 0));
    EXPECT_EQ(Names("dst2"), (std::set<std::string>{"keep.txt"}));
}

// A file held open without sharing cannot be read, replaced or deleted: each
// is one warning, the file stays as it was, and the files around it go
// through.
TEST_F(WineFaults, FilesHeldOpenWithoutSharing) {
    struct Case {
        const char* name;
        const char* held;
        const char* codes;
        std::function<std::string(const std::string& top)> out;
        std::vector<std::string> tree;
    };
    // b.txt held, source or target: its one warning; a.txt and c.txt are
    // copied, the old b.txt stays.
    const auto heldB = [&](const std::string& failure) {
        return [&, failure](const std::string& t) {
            return ForEach(t + "/src", [&](const std::string& name) {
                       if (name != "b.txt") return Line('+', W(t + "/dst/" + name));
                       return Line('}', W(t + "/dst/b.txt")) + Warning(failure + W(t + "/src/b.txt"));
                   }) +
                   Totals(2, 3, "0", 1);
        };
    };
    const std::vector<std::string> oldB = {FileEntry("a.txt", "new", kNew), FileEntry("b.txt", "old b", kOld),
                                           FileEntry("c.txt", "new", kNew)};
    const Case cases[] = {
        {"held source", "src/b.txt", "u", heldB("Unable to read : "), oldB},
        {"held target", "dst/b.txt", "u", heldB("Unable to write : "), oldB},
        {"held target that the mirror removes", "dst/gone.txt", "mz",
         [&](const std::string& t) {
             return Warning("Unable to delete: " + W(t + "/dst/gone.txt")) + ForEach(t + "/src", [&](const std::string& name) {
                        return Line(name == "b.txt" ? '}' : '+', W(t + "/dst/" + name));
                    }) +
                    Totals(3, 3, "0", 1);
         },
         {FileEntry("a.txt", "new", kNew), FileEntry("b.txt", "new", kNew), FileEntry("c.txt", "new", kNew),
          FileEntry("gone.txt", "gone", kOld)}},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = "h" + std::to_string(number++);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(top + "/src/" + name, "new", kNew);
        MakeFile(top + "/dst/b.txt", "old b", kOld);
        if (std::string(c.codes) == "mz") MakeFile(top + "/dst/gone.txt", "gone", kOld);
        Child holder = Hold(top + "/" + c.held);

        std::string codes = c.codes;
        const RunResult run = Run({W(top + "/src") + Sep() + "*.*", W(top + "/dst"), Opt(codes)});
        Finish(holder);
        for (auto& ch : codes) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_EQ(run.out, Header(W(top + "/src"), "*.*", W(top + "/dst"), Opt(codes)) + c.out(top));
        EXPECT_EQ(Listing(top + "/dst"), Tree(c.tree));
    }
}

// Copies, old versions and deletions for good reach paths longer than 260
// characters; deletions into the recycle bin there fail as warnings and lose
// nothing.
TEST_F(WineFaults, PathsLongerThan260Characters) {
    const std::string component(60, 'p');
    std::string rel;
    for (int i = 0; i < 5; ++i) rel += "/" + component;
    ASSERT_GT(W("dst" + rel + "/f.txt").size(), 300u);
    MakeFile("src" + rel + "/f.txt", "v1", kOld);
    MakeDir("dst");
    const std::string src = W("src"), dst = W("dst");

    std::string made;
    for (std::string at = ""; at.size() < rel.size();) {
        at += "/" + component;
        made += Mkdir(W("dst" + at));
    }
    const RunResult first = Run({src + Sep() + "*.*", dst, Opt("us")});
    EXPECT_EQ(first.exitCode, 0) << first;
    EXPECT_EQ(first.out,
              Header(src, "*.*", dst, Opt("US")) + made + Line('+', W("dst" + rel + "/f.txt")) + Totals(1, 1, "0", 0));
    EXPECT_EQ(ReadFile("dst" + rel + "/f.txt"), "v1");

    MakeFile("src" + rel + "/f.txt", "v2", kNew);
    const std::string kept = "dst" + rel + "/f@bak@2020-01-02_10-00-00.txt";
    const RunResult second = Run({src + Sep() + "*.*", dst, Opt("usv")});
    EXPECT_EQ(second.exitCode, 0) << second;
    EXPECT_EQ(second.out, Header(src, "*.*", dst, Opt("USV")) + expect::Line("^", W(kept)) +
                              Line('}', W("dst" + rel + "/f.txt")) + Totals(1, 1, "0", 0));
    EXPECT_EQ(ReadFile(kept), "v1");

    // The shell takes no path of MAX_PATH or more: the mirror cannot move
    // what lies that deep into the recycle bin, says so for each entry, and
    // leaves it in place; for good, the long-path calls delete it.
    ASSERT_EQ(::unlink(Abs("src" + rel + "/f.txt").c_str()), 0);
    MakeFile("src" + rel + "/stay.txt", "s", kOld);
    MakeFile("dst" + rel + "/stay.txt", "s", kOld);
    MakeFile("dst" + rel + "/gone/inner.txt", "g", kOld);
    ASSERT_GT(W("dst" + rel + "/gone").size(), 330u);
    const std::vector<std::string> gone = {"dst" + rel + "/f.txt", kept, "dst" + rel + "/gone"};
    const RunResult third = Run({src + Sep() + "*.*", dst, Opt("ms")});
    EXPECT_EQ(third.exitCode, 2) << third;
    EXPECT_EQ(third.out, Header(src, "*.*", dst, Opt("MS")) + Warning("Unable to delete: " + W(gone[0])) +
                             Warning("Unable to delete: " + W(gone[1])) + Warning("Unable to delete: " + W(gone[2])) +
                             Totals(0, 1, "0", 3));
    EXPECT_EQ(Names("dst" + rel),
              (std::set<std::string>{"f.txt", "f@bak@2020-01-02_10-00-00.txt", "gone", "stay.txt"}));

    const RunResult fourth = Run({src + Sep() + "*.*", dst, Opt("msz")});
    EXPECT_EQ(fourth.exitCode, 0) << fourth;
    EXPECT_EQ(fourth.out, Header(src, "*.*", dst, Opt("MSZ")) + expect::Line("*DELETE: ", W(gone[0])) +
                              expect::Line("*DELETE: ", W(gone[1])) + expect::Line("$DEL_DIR:  ", W(gone[2])) +
                              Totals(0, 1, "0", 0));
    EXPECT_EQ(Listing("dst" + rel), Tree({FileEntry("stay.txt", "s", kOld)}));
}

// A name that Windows keeps for a device (aux, com1.txt, ...) is an ordinary
// file on a drive that Windows did not make: copied, never opened as the
// device (which waits for ever), no temporary file left. The recycle bin
// cannot take such a name; for good it goes.
TEST_F(WineFaults, ReservedDeviceNamesAreOrdinaryFiles) {
    const std::vector<std::string> names = {"aux", "com1.txt", "con.txt", "nul.txt", "prn.log", "plain.txt"};
    for (const auto& name : names) MakeFile("src/" + name, "data of " + name, kOld);
    MakeDir("dst");
    const std::vector<std::string> args = {W("src") + Sep() + "*.*", W("dst")};
    const auto run = [&](const std::string& codes) {
        std::vector<std::string> with = args;
        with.push_back(Opt(codes));
        Child child = Start(with);
        return Finish(child, std::chrono::seconds(60));
    };

    const RunResult copy = run("us");
    EXPECT_EQ(copy.exitCode, 0) << copy;
    EXPECT_EQ(copy.out, Header(W("src"), "*.*", W("dst"), Opt("US")) + ForEach("src", [&](const std::string& name) {
                            return Line('+', W("dst/" + name));
                        }) + Totals(6, 6, "0", 0));
    EXPECT_EQ(Listing("dst"), Listing("src"));

    for (const char* name : {"aux", "nul.txt"}) ASSERT_EQ(::unlink(Abs(std::string("src/") + name).c_str()), 0);
    const auto removed = [&](const std::function<std::string(const std::string&)>& text) {
        return ForEach("dst", [&](const std::string& name) {
            return name == "aux" || name == "nul.txt" ? text(W("dst/" + name)) : std::string();
        });
    };
    const RunResult toBin = run("ms");
    EXPECT_EQ(toBin.out, Header(W("src"), "*.*", W("dst"), Opt("MS")) + removed([](const std::string& path) {
                             return Warning("Unable to delete: " + path);
                         }) + Totals(0, 4, "0", 2))
        << toBin;
    EXPECT_EQ(Names("dst"), std::set<std::string>(names.begin(), names.end())) << "nothing went";
    const std::string deleted = removed([](const std::string& path) { return expect::Line("*DELETE: ", path); });
    const RunResult forGood = run("msz");
    EXPECT_EQ(forGood.out, Header(W("src"), "*.*", W("dst"), Opt("MSZ")) + deleted + Totals(0, 4, "0", 0)) << forGood;
    EXPECT_EQ(Listing("dst"), Listing("src"));
}

// Windows cuts a dot or blank from the end of a name, so through it "a."
// would be "a", another file, and "b " a file that is not there. Such a name
// is warned about and counted, never mistaken for another.
TEST_F(WineFaults, NamesWindowsCutAreWarnedAbout) {
    for (const std::string name : {"a", "a.", "b ", "c.txt"}) MakeFile("src/" + name, "data of " + name, kOld);
    MakeDir("dst");
    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("us")});
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("US")) +
                           ForEach("src",
                                   [&](const std::string& name) {
                                       const std::string line = Line('+', W("dst/" + name));
                                       if (name == "a" || name == "c.txt") return line;
                                       return line + Warning("Unable to read : " + W("src/" + name));
                                   }) +
                           Totals(2, 4, "0", 2))
        << run;
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("a", "data of a", kOld), FileEntry("c.txt", "data of c.txt", kOld)}));
}

// A link in the target is no part of it: a deletion never follows one. Wine
// can remove no link itself (its calls act on what the link shows), so the
// mirror leaves it with a warning, and what it shows stays as it was, its
// read-only attribute too.
TEST_F(WineFaults, DeletionsNeverFollowALink) {
    MakeFile("outside/o.txt", "outside", kOld);
    SetMode("outside/o.txt", 0444);
    MakeFile("outside/in/deep.txt", "deep", kOld);
    MakeFile("src/keep.txt", "k", kOld);
    MakeFile("dst/keep.txt", "k", kOld);
    MakeLink("dst/dirlink", "../outside");
    MakeLink("dst/filelink", "../outside/o.txt");
    const std::string outside = Listing("outside");
    for (const std::string codes : {"msz", "ms"}) {
        SCOPED_TRACE(codes);
        std::string upper = codes;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt(codes)});
        EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt(upper)) + ResetNotice(W("dst/filelink")) +
                               Warning("Unable to delete: " + W("dst/filelink")) +
                               Warning("Unable to delete: " + W("dst/dirlink")) + Totals(0, 1, "0", 2))
            << run;
        EXPECT_EQ(Listing("outside"), outside);
        EXPECT_EQ(Mode("outside/o.txt"), 0444u);
        EXPECT_EQ(Names("dst"), (std::set<std::string>{"dirlink", "filelink", "keep.txt"}));
    }
    EXPECT_FALSE(Exists(Home() + "/.local/share/Trash/files"));
}

}  // namespace
}  // namespace zunda_test

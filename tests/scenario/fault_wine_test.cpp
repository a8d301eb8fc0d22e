// Faults of the Windows build under Wine: targets with the read-only,
// hidden and system attributes, files that another process holds open
// without sharing, and paths longer than 260 characters.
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

// Copies and old versions reach paths longer than 260 characters; the
// mirror's deletions there fail as warnings and lose nothing.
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

    // The shell takes no path of MAX_PATH or more: the mirror cannot remove
    // what lies that deep, says so for each entry, and leaves it in place.
    ASSERT_EQ(::unlink(Abs("src" + rel + "/f.txt").c_str()), 0);
    const RunResult third = Run({src + Sep() + "*.*", dst, Opt("msz")});
    EXPECT_EQ(third.exitCode, 2) << third;
    EXPECT_EQ(third.out, Header(src, "*.*", dst, Opt("MSZ")) + Warning("Unable to delete: " + W("dst" + rel + "/f.txt")) +
                             Warning("Unable to delete: " + W(kept)) + Totals(0, 0, "0", 2));
    EXPECT_EQ(Names("dst" + rel), (std::set<std::string>{"f.txt", "f@bak@2020-01-02_10-00-00.txt"}));
}

}  // namespace
}  // namespace zunda_test

// The trash as the tools users already have see it: what a mirror deleted is
// listed by trash-list with its original path and put back by trash-restore
// in the right place with the right content; in the home trash, and on a
// file system of its own (a tmpfs this test mounts, its .Trash-$uid).
// Under Wine the recycle bin is Wine's own move into the home trash.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

class TrashInterop : public FaultTest {
protected:
    void TearDown() override {
        if (mounted_) ::umount2(Abs("mnt").c_str(), MNT_DETACH);
        FaultTest::TearDown();
    }

    // Runs a tool of this machine (found on PATH) with the test's HOME and
    // data home; its standard output.
    std::string Tool(const std::string& name, const std::vector<std::string>& args, const std::string& input = "") {
        RunRequest request;
        request.wine = false;
        request.binary = ProgramPath(name);
        request.args = args;
        request.env = RunEnv();
        request.workingDir = Root();
        const std::string io = Root() + "/../io/" + name + std::to_string(++tools_);
        if (!input.empty()) {
            request.input = io + ".in";
            WriteWhole(request.input, input);
        }
        request.outPath = io + ".out";
        request.errPath = io + ".err";
        const RunOutcome run = RunBinary(request);
        EXPECT_EQ(run.failure, "") << name;
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        return run.out;
    }

    // The original paths in a listing whose entries begin with a date and a
    // time, after lead (an index for trash-restore); a path may hold a line
    // end. Index of each entry beside it.
    static std::vector<std::pair<std::string, std::string>> Entries(const std::string& text, bool indexed) {
        std::vector<std::pair<std::string, std::string>> entries;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::size_t at = 0;
            std::string index;
            if (indexed) {
                while (at < line.size() && line[at] == ' ') ++at;
                const std::size_t digits = at;
                while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
                index = line.substr(digits, at - digits);
                if (index.empty() || at >= line.size() || line[at] != ' ') index.clear();
                ++at;
            }
            const bool starts = (!indexed || !index.empty()) && line.size() > at + 20 && line[at + 4] == '-' &&
                                line[at + 7] == '-' && line[at + 10] == ' ' && line[at + 13] == ':' &&
                                line[at + 19] == ' ';
            if (starts) {
                entries.emplace_back(index, line.substr(at + 20));
            } else if (!entries.empty() && line.rfind("What file to restore", 0) != 0) {
                entries.back().second += "\n" + line;  // a name with a line end
            }
        }
        return entries;
    }

    // What trash-list lists from this test's tree: it lists the trash of
    // every mount, other tests' tmpfs included.
    std::multiset<std::string> Listed() {
        std::multiset<std::string> paths;
        for (const auto& [index, path] : Entries(Tool("trash-list", {}), false))
            if (path.rfind(Root() + "/", 0) == 0) paths.insert(path);
        return paths;
    }

    // Restores the first trash entry of that original path.
    void Restore(const std::string& path) {
        std::string index;
        for (const auto& [i, original] : Entries(Tool("trash-restore", {path}, "\n"), true))
            if (original == path && index.empty()) index = i;
        ASSERT_FALSE(index.empty()) << "trash-restore does not offer " << path;
        Tool("trash-restore", {path}, index + "\n");
    }

    // Fills dir with the entries a mirror of an empty source deletes, mirrors
    // it, and checks that trash-list lists each one and trash-restore puts
    // each one back. A name given twice is deleted by two runs.
    void MirrorListRestore(const std::string& dir, const std::vector<std::string>& names) {
        MakeDir(dir + "/src/a");
        MakeDir(dir + "/src/b");
        std::multiset<std::string> expected;
        std::map<std::string, std::vector<std::string>> contents;  // by path, in the order deleted
        const std::string target = Abs(dir + "/dst");
        std::set<std::string> seen;
        for (const auto& name : names) {
            const bool again = !seen.insert(name).second;
            if (again) Mirror(dir);  // the first one goes before its namesake is made
            const std::string content = name + (again ? " again" : "");
            MakeFile(dir + "/dst/" + name, content);
            expected.insert(target + "/" + name);
            contents[target + "/" + name].push_back(content);
        }
        MakeFile(dir + "/dst/folder/sub/inner.txt", "inner");
        expected.insert(target + "/folder");
        Mirror(dir);
        EXPECT_EQ(DirectoryNames(dir + "/dst").size(), 2u) << "left in the target: a/ and b/ only";

        EXPECT_EQ(Listed(), expected);

        for (const auto& [path, versions] : contents) {
            SCOPED_TRACE(path);
            std::set<std::string> restored;
            for (std::size_t k = 0; k < versions.size(); ++k) {
                Restore(path);
                restored.insert(ReadFile(path));
                // The next entry of that path needs its place free.
                if (k + 1 < versions.size()) ::unlink(path.c_str());
            }
            EXPECT_EQ(restored, std::set<std::string>(versions.begin(), versions.end()));
        }
        Restore(target + "/folder");
        EXPECT_EQ(ReadFile(dir + "/dst/folder/sub/inner.txt"), "inner");
        EXPECT_EQ(Listed(), std::multiset<std::string>{}) << "nothing is left in the trash";
    }

    void Mirror(const std::string& dir) {
        const RunResult run = Run({W(dir + "/src"), W(dir + "/dst"), Opt("msq")});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_NE(run.out.find(",  ERRORS 0\r\n"), std::string::npos) << run.out;
    }

    bool mounted_ = false;

private:
    int tools_ = 0;
};

// Names that need encoding in a .trashinfo, a folder with contents, one name
// in two folders and one path deleted twice.
std::vector<std::string> AwkwardNames() {
    std::vector<std::string> names = {
        "with blank.txt", "\xc3\xa9t\xc3\xa9.txt", "100%.txt", "#hash.txt", "a/same.txt", "b/same.txt", "twice.txt",
        "twice.txt"};
    // Windows names cannot hold a line end.
    if (!UnderWine()) names.push_back("new\nline.txt");
    return names;
}

TEST_F(TrashInterop, HomeTrash) { MirrorListRestore("home-fs", AwkwardNames()); }

TEST_F(TrashInterop, TrashOfAnotherFileSystem) {
    if (Wine()) GTEST_SKIP() << "Wine's recycle bin has the home trash only";
    if (!IsRoot()) GTEST_SKIP() << "SKIPPED: mounting a tmpfs needs root";
    MakeDir("mnt");
    ASSERT_EQ(::mount("tmpfs", Abs("mnt").c_str(), "tmpfs", 0, "size=16m,mode=0755"), 0)
        << "mount tmpfs: " << std::strerror(errno);
    mounted_ = true;

    MirrorListRestore("mnt", AwkwardNames());
    EXPECT_TRUE(Exists("mnt/.Trash-" + std::to_string(::getuid()))) << "the trash of the mount itself";
}

// Two runs at once delete entries of the same names into one trash, their
// records written ahead: every entry is listed by trash-list under its own
// original path, none is left without its record nor a record without its
// entry, and trash-restore puts each namesake back with its own content.
TEST_F(TrashInterop, TwoRunsAtOnceEachEntryUnderItsOwnRecord) {
    if (Wine()) GTEST_SKIP() << "Wine's recycle bin writes no records ahead";
    constexpr int kFiles = 1000;
    std::multiset<std::string> expected;
    for (const char* run : {"one", "two"}) {
        MakeDir(std::string(run) + "/src/a");
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            MakeFile(std::string(run) + "/dst/" + name, std::string(run) + " " + name);
            expected.insert(Abs(std::string(run) + "/dst/" + name));
        }
    }
    Child one = Start({W("one/src"), W("one/dst"), Opt("msq")});
    Child two = Start({W("two/src"), W("two/dst"), Opt("msq")});
    for (Child* child : {&one, &two}) {
        const RunResult run = Finish(*child);
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_NE(run.out.find(",  ERRORS 0\r\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Listed(), expected);
    const std::string trash = Home() + "/.local/share/Trash";
    std::set<std::string> records;
    for (const std::string& name : Names(trash + "/info")) records.insert(name);
    std::set<std::string> entries;
    for (const std::string& name : Names(trash + "/files")) entries.insert(name + ".trashinfo");
    EXPECT_EQ(entries, records);
    for (const char* run : {"one", "two"}) {
        Restore(Abs(std::string(run) + "/dst/f0.txt"));
        EXPECT_EQ(ReadFile(std::string(run) + "/dst/f0.txt"), std::string(run) + " f0.txt");
    }
}

}  // namespace
}  // namespace zunda_test

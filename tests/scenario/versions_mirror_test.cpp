// Old versions kept beside their files and in "@bak@" directories, and the
// mirror pass that removes what the source lacks: console output and trees,
// the trash included.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "scenario/expected_output.h"
#include "scenario/harness.h"

namespace zunda_test {
namespace {

using expect::Header;
using expect::Line;
using expect::MaskAdded;
using expect::SkipOldVersionsDir;
using expect::Totals;
using expect::Warning;

// A file as Listing() shows it; time in UTC on the two-second grid.
std::string Entry(const std::string& name, const std::string& content, const std::string& time) {
    return name + " " + std::to_string(content.size()) + " " + ContentTag(content) + " " + time;
}

// Listing() lines in its order; a line given twice counts once.
std::string Tree(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string UtcDate(time_t seconds) {
    tm parts;
    gmtime_r(&seconds, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// True when text has the form of pattern, where "d" stands for any digit.
bool HasForm(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// True when stamp is a run stamp ("yyyy-mm-dd_hh-nn-ss", or "yyyy-mm-dd"
// when dateOnly) of a moment between before and after.
bool StampOfRun(const std::string& stamp, bool dateOnly, time_t before, time_t after) {
    if (dateOnly) return HasForm(stamp, "dddd-dd-dd") && stamp >= UtcDate(before) && stamp <= UtcDate(after);
    if (!HasForm(stamp, "dddd-dd-dd_dd-dd-dd")) return false;
    const auto field = [&](std::size_t at, std::size_t size) { return std::stoi(stamp.substr(at, size)); };
    const time_t at = At(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)).tv_sec;
    return at >= before && at <= after;
}

std::string PercentDecoded(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

class VersionsMirror : public ScenarioTest {
protected:
    // A path of the test tree as the binary writes it.
    std::string T(const std::string& rel) const { return P(Abs(rel)); }

    // Names in a directory, sorted.
    std::vector<std::string> Names(const std::string& rel) const {
        std::vector<std::string> names = DirectoryNames(rel);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The single name in rel that begins with prefix, "" when there is not
    // exactly one.
    std::string OnlyName(const std::string& rel, const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& name : Names(rel))
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        return found.size() == 1 ? found[0] : "";
    }

    std::string Trash() const { return Home() + "/.local/share/Trash"; }

    // What the trash holds, for the home file system that the test tree is
    // on: its files/ as Listing() shows them.
    std::string TrashFiles() const { return Listing(Trash() + "/files"); }

    // One line per .trashinfo record: "name <- original path", sorted. A
    // record that is not in the expected form is shown whole.
    std::string TrashRecords() const {
        const std::string suffix = ".trashinfo", head = "[Trash Info]\nPath=", date = "\nDeletionDate=";
        std::vector<std::string> lines;
        for (const auto& name : Names(Trash() + "/info")) {
            const std::string text = ReadFile(Trash() + "/info/" + name);
            const auto dateAt = text.find(date);
            std::string when = dateAt == std::string::npos ? "" : text.substr(dateAt + date.size());
            if (!when.empty() && when.back() == '\n') when.pop_back();
            const bool named =
                name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (!named || text.rfind(head, 0) != 0 || dateAt == std::string::npos ||
                !HasForm(when, "dddd-dd-ddTdd:dd:dd")) {
                lines.push_back(name + " malformed: " + text);
                continue;
            }
            lines.push_back(name.substr(0, name.size() - suffix.size()) + " <- " +
                            PercentDecoded(text.substr(head.size(), dateAt - head.size())));
        }
        return Tree(lines);
    }
};

// Code v renames the replaced target beside itself, after the target's own
// last-write time (the odd second dropped), date only with 4; a name that is
// taken already sends the earlier old version to the trash. A target dated
// before 1980 has no file age: it counts as missing, and its old version
// carries the run's own stamp.
TEST_F(VersionsMirror, KeepBesideNamesTheOldVersionAfterTheTargetsOwnTime) {
    struct Name {
        std::string rel, withTime, dateOnly;
    };
    const std::vector<Name> names = {
        {"report.txt", "report@bak@2024-05-01_13-45-08.txt", "report@bak@2024-05-01.txt"},
        {"archive.tar.gz", "archive.tar@bak@2024-05-01_13-45-08.gz", "archive.tar@bak@2024-05-01.gz"},
        {"README", "README@bak@2024-05-01_13-45-08", "README@bak@2024-05-01"},
        // A dot name is hidden; h brings it in.
        {".profile", "@bak@2024-05-01_13-45-08.profile", "@bak@2024-05-01.profile"},
        // The dot of the directory is no extension; this one comes last,
        // below the top level.
        {"doc.old/notes", "doc.old/notes@bak@2024-05-01_13-45-08", "doc.old/notes@bak@2024-05-01"},
    };
    const auto version = [](int n, const std::string& rel) { return "v" + std::to_string(n) + " " + rel; };
    for (const auto& n : names) {
        MakeFile("dst/" + n.rel, version(0, n.rel), At(2024, 5, 1, 13, 45, 9));
        MakeFile("src/" + n.rel, version(1, n.rel), At(2024, 5, 1, 20, 0, 1));
    }
    MakeFile("dst/old.txt", version(0, "old.txt"), At(1975, 6, 1, 12, 0, 0));
    MakeFile("src/old.txt", version(1, "old.txt"), At(2024, 5, 1, 20, 0, 1));
    const std::string src = T("src"), dst = T("dst");
    const auto block = [&](const std::string& kept, const std::string& sign, const std::string& rel) {
        return Line("^", T("dst/" + kept)) + Line(sign, T("dst/" + rel));
    };
    // A run over all the names: the header; the block of old.txt and those of
    // the top level in any order; the name below the top level; the totals.
    const auto allNames = [&](const std::string& options, const std::string& oldBlock, std::string Name::*kept) {
        std::vector<std::string> top = {oldBlock};
        for (const auto& n : names)
            if (n.rel.find('/') == std::string::npos) top.push_back(block(n.*kept, "}", n.rel));
        return expect::Parts{{MaskAdded() + Header(src, "*.*", dst, Opt(options))},
                             top,
                             {block(names.back().*kept, "}", names.back().rel)},
                             {Totals(6, 6, "0", 0)}};
    };

    // v: date and time of the replaced target.
    const time_t before = time(nullptr);
    const RunResult first = Run({src, dst, Opt("usvh")});
    const time_t after = time(nullptr);
    EXPECT_EQ(first.exitCode, 0) << first;
    const std::string keptOld = OnlyName("dst", "old@bak@");
    const std::string runStamp = keptOld.size() > 12 ? keptOld.substr(8, keptOld.size() - 12) : "";
    EXPECT_TRUE(StampOfRun(runStamp, false, before, after) && keptOld == "old@bak@" + runStamp + ".txt")
        << "old version of the file dated 1975: [" << keptOld << "]";
    EXPECT_TRUE(expect::InAnyOrder(first.out, allNames("USVH", block(keptOld, "+", "old.txt"), &Name::withTime)))
        << first;
    std::vector<std::string> tree = {"doc.old/", Entry("old.txt", version(1, "old.txt"), "2024-05-01 20:00:00"),
                                     Entry(keptOld, version(0, "old.txt"), "1975-06-01 12:00:00")};
    for (const auto& n : names) {
        tree.push_back(Entry(n.rel, version(1, n.rel), "2024-05-01 20:00:00"));
        tree.push_back(Entry(n.withTime, version(0, n.rel), "2024-05-01 13:45:08"));
    }
    EXPECT_EQ(Listing("dst"), Tree(tree));

    // v4: the date alone; the source is newer on the same day.
    for (const auto& n : names) MakeFile("src/" + n.rel, version(2, n.rel), At(2024, 5, 1, 21, 0, 0));
    MakeFile("src/old.txt", version(2, "old.txt"), At(2024, 5, 1, 21, 0, 0));
    const RunResult second = Run({src, dst, Opt("usv4h")});
    EXPECT_EQ(second.exitCode, 0) << second;
    EXPECT_TRUE(expect::InAnyOrder(
        second.out, allNames("USV4H", block("old@bak@2024-05-01.txt", "}", "old.txt"), &Name::dateOnly)))
        << second;
    tree = {"doc.old/", Entry("old.txt", version(2, "old.txt"), "2024-05-01 21:00:00"),
            Entry(keptOld, version(0, "old.txt"), "1975-06-01 12:00:00"),
            Entry("old@bak@2024-05-01.txt", version(1, "old.txt"), "2024-05-01 20:00:00")};
    for (const auto& n : names) {
        tree.push_back(Entry(n.rel, version(2, n.rel), "2024-05-01 21:00:00"));
        tree.push_back(Entry(n.withTime, version(0, n.rel), "2024-05-01 13:45:08"));
        tree.push_back(Entry(n.dateOnly, version(1, n.rel), "2024-05-01 20:00:00"));
    }
    EXPECT_EQ(Listing("dst"), Tree(tree));
    EXPECT_EQ(TrashFiles(), "");

    // v4 again the same day: the earlier old version of that date goes to
    // the trash.
    MakeFile("src/report.txt", version(3, "report.txt"), At(2024, 5, 1, 22, 0, 0));
    const RunResult third = Run({src, dst, Opt("uv4")});
    EXPECT_EQ(third.exitCode, 0) << third;
    EXPECT_EQ(third.out, MaskAdded() + Header(src, "*.*", dst, Opt("UV4")) +
                             block("report@bak@2024-05-01.txt", "}", "report.txt") + Totals(1, 4, "0", 0));
    EXPECT_EQ(ReadFile("dst/report.txt"), version(3, "report.txt"));
    EXPECT_EQ(ReadFile("dst/report@bak@2024-05-01.txt"), version(2, "report.txt"));
    EXPECT_EQ(TrashFiles(),
              Tree({Entry("report@bak@2024-05-01.txt", version(1, "report.txt"), "2024-05-01 20:00:00")}));
    EXPECT_EQ(TrashRecords(), Tree({"report@bak@2024-05-01.txt <- " + Abs("dst/report@bak@2024-05-01.txt")}));
}

// Code i moves the replaced target into "@bak@/[run stamp]" of its own
// directory, the top level of the target included; with 4 the stamp is the
// run's date, and a second replacement that day sends the first old version
// to the trash.
TEST_F(VersionsMirror, KeepInDirMovesTheOldVersionUnderTheRunStamp) {
    const std::vector<std::string> rels = {"report.txt", "a.txt", "sub/notes"};
    const auto version = [](int n, const std::string& rel) { return "v" + std::to_string(n) + " " + rel; };
    for (const auto& rel : rels) {
        MakeFile("dst/" + rel, version(0, rel), At(2024, 5, 1, 13, 45, 9));
        MakeFile("src/" + rel, version(1, rel), At(2024, 5, 1, 20, 0, 1));
    }
    const std::string src = T("src"), dst = T("dst");
    const auto block = [&](const std::string& stamp, const std::string& rel) {
        const auto slash = rel.rfind('/');
        const std::string dir = slash == std::string::npos ? "dst" : "dst/" + rel.substr(0, slash);
        const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
        return Line("^", T(dir + "/@bak@/[" + stamp + "]/" + name)) + Line("}", T("dst/" + rel));
    };
    const auto kept = [&](const std::string& stamp, const std::string& rel, int n, const std::string& time) {
        const auto slash = rel.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
        const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
        return std::vector<std::string>{dir + "@bak@/", dir + "@bak@/[" + stamp + "]/",
                                        Entry(dir + "@bak@/[" + stamp + "]/" + name, version(n, rel), time)};
    };

    time_t before = time(nullptr);
    const RunResult first = Run({src, dst, Opt("usi")});
    time_t after = time(nullptr);
    EXPECT_EQ(first.exitCode, 0) << first;
    const std::string stampDir = OnlyName("dst/@bak@", "[");
    const std::string runStamp = stampDir.size() > 2 ? stampDir.substr(1, stampDir.size() - 2) : "";
    ASSERT_TRUE(StampOfRun(runStamp, false, before, after) && stampDir == "[" + runStamp + "]")
        << "stamp directory [" << stampDir << "]";
    EXPECT_TRUE(expect::InAnyOrder(first.out, {{MaskAdded() + Header(src, "*.*", dst, Opt("USI"))},
                                               {block(runStamp, "report.txt"), block(runStamp, "a.txt")},
                                               {block(runStamp, "sub/notes")},
                                               {Totals(3, 3, "0", 0)}}))
        << first;
    std::vector<std::string> tree = {"sub/"};
    for (const auto& rel : rels) {
        tree.push_back(Entry(rel, version(1, rel), "2024-05-01 20:00:00"));
        for (const auto& line : kept(runStamp, rel, 0, "2024-05-01 13:45:08")) tree.push_back(line);
    }
    EXPECT_EQ(Listing("dst"), Tree(tree));

    for (const auto& rel : rels) MakeFile("src/" + rel, version(2, rel), At(2024, 5, 1, 21, 0, 0));
    before = time(nullptr);
    const RunResult second = Run({src, dst, Opt("usi4")});
    after = time(nullptr);
    EXPECT_EQ(second.exitCode, 0) << second;
    std::string runDate;
    for (const auto& name : Names("dst/@bak@"))
        if (name != stampDir) runDate = name.size() > 2 ? name.substr(1, name.size() - 2) : name;
    ASSERT_TRUE(StampOfRun(runDate, true, before, after)) << "stamp directory [" << runDate << "]";
    EXPECT_TRUE(expect::InAnyOrder(second.out, {{MaskAdded() + Header(src, "*.*", dst, Opt("USI4"))},
                                                {block(runDate, "report.txt"), block(runDate, "a.txt")},
                                                {block(runDate, "sub/notes")},
                                                {Totals(3, 3, "0", 0)}}))
        << second;
    tree = {"sub/"};
    for (const auto& rel : rels) {
        tree.push_back(Entry(rel, version(2, rel), "2024-05-01 21:00:00"));
        for (const auto& line : kept(runStamp, rel, 0, "2024-05-01 13:45:08")) tree.push_back(line);
        for (const auto& line : kept(runDate, rel, 1, "2024-05-01 20:00:00")) tree.push_back(line);
    }
    EXPECT_EQ(Listing("dst"), Tree(tree));

    MakeFile("src/report.txt", version(3, "report.txt"), At(2024, 5, 1, 22, 0, 0));
    if (UtcDate(time(nullptr)) != runDate) GTEST_SKIP() << "the date changed between the runs";
    const RunResult third = Run({src, dst, Opt("ui4")});
    EXPECT_EQ(third.exitCode, 0) << third;
    EXPECT_EQ(third.out,
              MaskAdded() + Header(src, "*.*", dst, Opt("UI4")) + block(runDate, "report.txt") + Totals(1, 2, "0", 0));
    EXPECT_EQ(ReadFile("dst/report.txt"), version(3, "report.txt"));
    EXPECT_EQ(ReadFile("dst/@bak@/[" + runDate + "]/report.txt"), version(2, "report.txt"));
    EXPECT_EQ(TrashFiles(), Tree({Entry("report.txt", version(1, "report.txt"), "2024-05-01 20:00:00")}));
    EXPECT_EQ(TrashRecords(), Tree({"report.txt <- " + Abs("dst/@bak@/[" + runDate + "]/report.txt")}));
}

// An old version that cannot be moved away keeps its target as it is, with a
// warning instead of the "^" line; a target entry that the mirror pass cannot
// move into "@bak@" or cannot delete is warned about and counted.
TEST_F(VersionsMirror, EntriesThatCannotBeMovedAwayAreWarnedAboutAndStay) {
    // v: a directory holds the old-version name.
    MakeFile("src1/report.txt", "v1 report", At(2024, 5, 1, 20, 0, 1));
    MakeFile("src1/b.txt", "v1 b", At(2024, 5, 1, 20, 0, 1));
    MakeFile("dst1/report.txt", "v0 report", At(2024, 5, 1, 13, 45, 9));
    MakeFile("dst1/b.txt", "v0 b", At(2024, 5, 1, 13, 45, 9));
    MakeDir("dst1/report@bak@2024-05-01_13-45-08.txt");
    const RunResult beside = Run({T("src1"), T("dst1"), Opt("uv")});
    EXPECT_EQ(beside.exitCode, 2) << beside;
    EXPECT_TRUE(expect::InAnyOrder(beside.out,
                                   {{MaskAdded() + Header(T("src1"), "*.*", T("dst1"), Opt("UV"))},
                                    {Warning("Unable to keep old version: " + T("dst1/report.txt")),
                                     Line("^", T("dst1/b@bak@2024-05-01_13-45-08.txt")) + Line("}", T("dst1/b.txt"))},
                                    {Totals(1, 2, "0", 1)}}))
        << beside;
    EXPECT_EQ(Listing("dst1"),
              Tree({Entry("b.txt", "v1 b", "2024-05-01 20:00:00"),
                    Entry("b@bak@2024-05-01_13-45-08.txt", "v0 b", "2024-05-01 13:45:08"),
                    Entry("report.txt", "v0 report", "2024-05-01 13:45:08"), "report@bak@2024-05-01_13-45-08.txt/"}));

    // i: a file named "@bak@" stops the old-versions directory from being made.
    const timespec t0 = At(2024, 3, 1, 10, 0, 0);
    MakeFile("src2/@bak@", "marker", t0);
    MakeFile("src2/newer.txt", "src newer", t0);
    MakeFile("dst2/@bak@", "marker", t0);
    MakeFile("dst2/newer.txt", "dst newer", At(2024, 3, 2, 10, 0, 0));
    MakeFile("dst2/gone.txt", "gone", t0);
    MakeFile("dst2/old/x.txt", "x", t0);
    const std::string before2 = Listing("dst2");
    const RunResult inDir = Run({T("src2"), T("dst2"), Opt("msi")});
    EXPECT_EQ(inDir.exitCode, 2) << inDir;
    EXPECT_EQ(inDir.out, MaskAdded() + Header(T("src2"), "*.*", T("dst2"), Opt("MSI")) +
                             Warning("Unable to delete: " + T("dst2/gone.txt")) +
                             Warning("Unable to delete: " + T("dst2/old")) +
                             Warning("Unable to keep old version: " + T("dst2/newer.txt")) + Totals(0, 2, "0", 3));
    EXPECT_EQ(Listing("dst2"), before2);

    // No usable trash: nothing is deleted. (Wine's shell deletes for good
    // what its trash cannot take.)
    if (Wine()) return;
    MakeFile("src3/a.txt", "a", t0);
    MakeFile("dst3/a.txt", "a", t0);
    MakeFile("dst3/gone.txt", "gone", t0);
    MakeFile("dst3/old/x.txt", "x", t0);
    MakeFile(Trash(), "a file where the trash should be");
    const std::string before3 = Listing("dst3");
    const RunResult noTrash = Run({T("src3"), T("dst3"), Opt("ms")});
    EXPECT_EQ(noTrash.exitCode, 2) << noTrash;
    EXPECT_EQ(noTrash.out, MaskAdded() + Header(T("src3"), "*.*", T("dst3"), Opt("MS")) +
                               Warning("Unable to delete: " + T("dst3/gone.txt")) +
                               Warning("Unable to delete: " + T("dst3/old")) + Totals(0, 1, "0", 2));
    EXPECT_EQ(Listing("dst3"), before3);
}

// The mirror pass of a level removes the target files and, with recursion and
// "*.*", the target directories that the source lacks, as the same kind of
// entry: into the trash, for good with z. A test run only lists them. It
// never removes "@bak@", hidden entries without h, or entries the source
// has; a newer target is overwritten, and v keeps nothing under m.
TEST_F(VersionsMirror, MirrorRemovesWhatTheSourceLacks) {
    const timespec t0 = At(2024, 3, 1, 10, 0, 0), t1 = At(2024, 3, 2, 10, 0, 0);
    MakeFile("src/a.txt", "same a", t0);
    MakeFile("src/newer.txt", "src newer", t0);
    MakeDir("src/clash1");
    MakeFile("src/clash2", "file clash2", t0);
    MakeFile("src/keep/k.txt", "k", t0);
    MakeFile("dst/a.txt", "same a", t0);
    MakeFile("dst/newer.txt", "dst newer", t1);
    MakeFile("dst/gone.txt", "gone", t0);
    MakeFile("dst/clash1", "file clash1", t0);
    MakeFile("dst/clash2/f", "f", t0);
    MakeFile("dst/old/x.txt", "x", t0);
    MakeFile("dst/old/nested/y.txt", "y", t0);
    MakeFile("dst/keep/k.txt", "k", t0);
    MakeFile("dst/keep/stale.txt", "stale", t0);
    MakeFile("dst/keep/@BAK@/z.txt", "z", t0);
    MakeFile("dst/@bak@/[2020-01-01_00-00-00]/kept.txt", "kept", t0);
    MakeFile("dst/.hid", "hidden", t0);
    MakeFile("dst/.hdir/h.txt", "h", t0);
    const std::string src = T("src"), dst = T("dst");
    const std::string sourceBefore = Listing("src"), targetBefore = Listing("dst");

    const auto parts = [&](const std::string& head, const std::vector<std::string>& copies,
                           const std::string& tail) -> expect::Parts {
        return {{head},
                {Line("*DELETE: ", T("dst/gone.txt")), Line("*DELETE: ", T("dst/clash1"))},
                {SkipOldVersionsDir("@bak@"), Line("$DEL_DIR:  ", T("dst/old")), Line("$DEL_DIR:  ", T("dst/clash2"))},
                copies,
                {Line("*DELETE: ", T("dst/keep/stale.txt")) + Line("$DEL_DIR:  ", T("dst/keep/@BAK@")),
                 expect::MakeDirLine(T("dst/clash1"))},
                {tail}};
    };

    // o lists as a real run would, changes nothing and waits for Enter.
    const RunResult test = Run({src, dst, Opt("mso")});
    EXPECT_EQ(test.exitCode, 0) << test;
    EXPECT_TRUE(
        expect::InAnyOrder(test.out, parts(MaskAdded() + Header(src, "*.*", dst, Opt("MSO")) + expect::Wait("wait"),
                                           {"\r  " + T("src/clash2") + " +" + T("dst/clash2") + "\r\n",
                                            "\r  " + T("src/newer.txt") + " {" + T("dst/newer.txt") + "\r\n"},
                                           Totals(2, 4, "0", 0) + expect::Wait("wait"))))
        << test;
    EXPECT_EQ(Listing("dst"), targetBefore);
    EXPECT_EQ(TrashFiles(), "");

    const RunResult real = Run({src, dst, Opt("ms")});
    EXPECT_EQ(real.exitCode, 0) << real;
    EXPECT_TRUE(expect::InAnyOrder(
        real.out, parts(MaskAdded() + Header(src, "*.*", dst, Opt("MS")),
                        {Line("+", T("dst/clash2")), Line("{", T("dst/newer.txt"))}, Totals(2, 4, "0", 0))))
        << real;
    const std::string mirrored = Tree({
        ".hdir/",
        Entry(".hdir/h.txt", "h", "2024-03-01 10:00:00"),
        Entry(".hid", "hidden", "2024-03-01 10:00:00"),
        "@bak@/",
        "@bak@/[2020-01-01_00-00-00]/",
        Entry("@bak@/[2020-01-01_00-00-00]/kept.txt", "kept", "2024-03-01 10:00:00"),
        Entry("a.txt", "same a", "2024-03-01 10:00:00"),
        "clash1/",
        Entry("clash2", "file clash2", "2024-03-01 10:00:00"),
        "keep/",
        Entry("keep/k.txt", "k", "2024-03-01 10:00:00"),
        Entry("newer.txt", "src newer", "2024-03-01 10:00:00"),
    });
    EXPECT_EQ(Listing("dst"), mirrored);
    EXPECT_EQ(Listing("src"), sourceBefore);
    const std::string trashed = Tree({
        "@BAK@/",
        Entry("@BAK@/z.txt", "z", "2024-03-01 10:00:00"),
        Entry("clash1", "file clash1", "2024-03-01 10:00:00"),
        "clash2/",
        Entry("clash2/f", "f", "2024-03-01 10:00:00"),
        Entry("gone.txt", "gone", "2024-03-01 10:00:00"),
        "old/",
        "old/nested/",
        Entry("old/nested/y.txt", "y", "2024-03-01 10:00:00"),
        Entry("old/x.txt", "x", "2024-03-01 10:00:00"),
        Entry("stale.txt", "stale", "2024-03-01 10:00:00"),
    });
    EXPECT_EQ(TrashFiles(), trashed);
    EXPECT_EQ(TrashRecords(), Tree({
                                  "@BAK@ <- " + Abs("dst/keep/@BAK@"),
                                  "clash1 <- " + Abs("dst/clash1"),
                                  "clash2 <- " + Abs("dst/clash2"),
                                  "gone.txt <- " + Abs("dst/gone.txt"),
                                  "old <- " + Abs("dst/old"),
                                  "stale.txt <- " + Abs("dst/keep/stale.txt"),
                              }));

    // z deletes for good; quiet leaves only the "@bak@" skip line; v keeps no
    // old version of the newer target that m overwrites.
    MakeFile("dst/gone2.txt", "gone", t0);
    MakeFile("dst/old2/x.txt", "x", t0);
    MakeFile("dst/newer.txt", "dst newer", t1);
    const RunResult quiet = Run({src, dst, Opt("mszvq")});
    EXPECT_EQ(quiet.exitCode, 0) << quiet;
    EXPECT_EQ(quiet.out,
              MaskAdded() + Header(src, "*.*", dst, Opt("MSZVQ")) + SkipOldVersionsDir("@bak@") + Totals(1, 4, "0", 0));
    EXPECT_EQ(Listing("dst"), mirrored);
    EXPECT_EQ(TrashFiles(), trashed);
}

// With i the mirror pass moves what it removes into "@bak@/[run stamp]" of
// the level, two lines per entry; the "@bak@" it made is passed over in the
// same level. A newer target that m overwrites is kept there too.
TEST_F(VersionsMirror, MirrorWithKeepInDirMovesRemovedEntriesIntoBak) {
    const timespec t0 = At(2024, 3, 1, 10, 0, 0), t1 = At(2024, 3, 2, 10, 0, 0);
    MakeFile("src/a.txt", "a", t0);
    MakeFile("src/newer.txt", "src newer", t0);
    MakeFile("src/sub/s.txt", "s", t0);
    MakeFile("dst/a.txt", "a", t0);
    MakeFile("dst/newer.txt", "dst newer", t1);
    MakeFile("dst/gone.txt", "gone", t0);
    MakeFile("dst/old/x.txt", "x", t0);
    MakeFile("dst/sub/s.txt", "s", t0);
    MakeFile("dst/sub/gone2.txt", "gone2", t0);
    const std::string src = T("src"), dst = T("dst");

    const time_t before = time(nullptr);
    const RunResult run = Run({src, dst, Opt("msi")});
    const time_t after = time(nullptr);
    EXPECT_EQ(run.exitCode, 0) << run;
    const std::string stampDir = OnlyName("dst/@bak@", "[");
    const std::string rs = stampDir.size() > 2 ? stampDir.substr(1, stampDir.size() - 2) : "";
    ASSERT_TRUE(StampOfRun(rs, false, before, after)) << "stamp directory [" << stampDir << "]";
    const std::string bak = "dst/@bak@/[" + rs + "]/", subBak = "dst/sub/@bak@/[" + rs + "]/";
    EXPECT_TRUE(expect::InAnyOrder(
        run.out,
        {{MaskAdded() + Header(src, "*.*", dst, Opt("MSI"))},
         {Line("^", T(bak + "gone.txt")) + Line("*DELETE: ", T("dst/gone.txt"))},
         {SkipOldVersionsDir("@bak@"), Line("^", T(bak + "old")) + Line("$DEL_DIR:  ", T("dst/old"))},
         {Line("^", T(bak + "newer.txt")) + Line("{", T("dst/newer.txt"))},
         {Line("^", T(subBak + "gone2.txt")) + Line("*DELETE: ", T("dst/sub/gone2.txt")) + SkipOldVersionsDir("@bak@")},
         {Totals(1, 3, "0", 0)}}))
        << run;
    const std::string b = "@bak@/[" + rs + "]/", sb = "sub/@bak@/[" + rs + "]/";
    EXPECT_EQ(Listing("dst"), Tree({
                                  "@bak@/",
                                  b,
                                  Entry(b + "gone.txt", "gone", "2024-03-01 10:00:00"),
                                  Entry(b + "newer.txt", "dst newer", "2024-03-02 10:00:00"),
                                  b + "old/",
                                  Entry(b + "old/x.txt", "x", "2024-03-01 10:00:00"),
                                  Entry("a.txt", "a", "2024-03-01 10:00:00"),
                                  Entry("newer.txt", "src newer", "2024-03-01 10:00:00"),
                                  "sub/",
                                  "sub/@bak@/",
                                  sb,
                                  Entry(sb + "gone2.txt", "gone2", "2024-03-01 10:00:00"),
                                  Entry("sub/s.txt", "s", "2024-03-01 10:00:00"),
                              }));
    EXPECT_EQ(TrashFiles(), "");
}

// A mask other than "*.*" removes only the files it selects and keeps every
// target directory; hidden target files are removed only with h, after their
// attribute reset, and a hidden source file keeps its namesake.
TEST_F(VersionsMirror, MirrorWithMaskKeepsDirectoriesAndHiddenFilesNeedH) {
    const timespec t0 = At(2024, 3, 1, 10, 0, 0);
    MakeFile("src/a.txt", "a", t0);
    MakeFile("src/.keep.txt", "keep", t0);
    MakeFile("dst/a.txt", "a", t0);
    MakeFile("dst/.keep.txt", "keep", t0);
    MakeFile("dst/b.txt", "b", t0);
    MakeFile("dst/c.log", "c", t0);
    MakeFile("dst/old/o.txt", "o", t0);
    MakeFile("dst/.hid.txt", "hid", t0);
    const std::string source = T("src") + Sep() + "*.txt", dst = T("dst");
    const std::string notRemoved = "\r# DIR NOT REMOVED: " + T("dst/old") + "\r\n";

    const RunResult plain = Run({source, dst, Opt("ms")});
    EXPECT_EQ(plain.exitCode, 0) << plain;
    EXPECT_EQ(plain.out, Header(T("src"), "*.txt", dst, Opt("MS")) + Line("*DELETE: ", T("dst/b.txt")) + notRemoved +
                             Totals(0, 1, "0", 0));

    const RunResult hidden = Run({source, dst, Opt("msh")});
    EXPECT_EQ(hidden.exitCode, 0) << hidden;
    EXPECT_EQ(hidden.out, Header(T("src"), "*.txt", dst, Opt("MSH")) + expect::ResetNotice(T("dst/.hid.txt")) +
                              Line("*DELETE: ", T("dst/.hid.txt")) + notRemoved + Totals(0, 2, "0", 0));
    EXPECT_EQ(
        Listing("dst"),
        Tree({Entry(".keep.txt", "keep", "2024-03-01 10:00:00"), Entry("a.txt", "a", "2024-03-01 10:00:00"),
              Entry("c.log", "c", "2024-03-01 10:00:00"), "old/", Entry("old/o.txt", "o", "2024-03-01 10:00:00")}));
    EXPECT_EQ(TrashRecords(), Tree({".hid.txt <- " + Abs("dst/.hid.txt"), "b.txt <- " + Abs("dst/b.txt")}));
}

// The mirror pass never removes a target subdirectory that holds the source
// or is the source, whatever quiet says.
TEST_F(VersionsMirror, MirrorKeepsTheSourceInsideItsTarget) {
    const timespec t0 = At(2024, 3, 1, 10, 0, 0);
    MakeFile("dst/gone.txt", "gone", t0);
    MakeFile("dst/a/other.txt", "other", t0);
    MakeFile("dst/a/src/f.txt", "f", t0);
    const RunResult holds = Run({T("dst/a/src"), T("dst"), Opt("ms")});
    EXPECT_EQ(holds.exitCode, 0) << holds;
    EXPECT_EQ(holds.out, MaskAdded() + Header(T("dst/a/src"), "*.*", T("dst"), Opt("MS")) +
                             Line("*DELETE: ", T("dst/gone.txt")) + " #Skip deleting source directory: a\r\n" +
                             Line("+", T("dst/f.txt")) + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("dst"),
              Tree({"a/", Entry("a/other.txt", "other", "2024-03-01 10:00:00"), "a/src/",
                    Entry("a/src/f.txt", "f", "2024-03-01 10:00:00"), Entry("f.txt", "f", "2024-03-01 10:00:00")}));

    MakeFile("dst2/gone.txt", "gone", t0);
    MakeFile("dst2/src/f.txt", "f", t0);
    const RunResult is = Run({T("dst2/src"), T("dst2"), Opt("msq")});
    EXPECT_EQ(is.exitCode, 0) << is;
    EXPECT_EQ(is.out, MaskAdded() + Header(T("dst2/src"), "*.*", T("dst2"), Opt("MSQ")) +
                          " #Skip deleting source directory: src\r\n" + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("dst2"), Tree({Entry("f.txt", "f", "2024-03-01 10:00:00"), "src/",
                                     Entry("src/f.txt", "f", "2024-03-01 10:00:00")}));
}

}  // namespace
}  // namespace zunda_test

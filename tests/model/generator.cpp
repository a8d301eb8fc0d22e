// Random jobs: two trees that overlap in names, with times on and around the
// two-second steps and the ends of the file-age range, clashes of files and
// directories, hidden names, old-versions directories, and a random string of
// codes. The same seed gives the same case.
#include <algorithm>
#include <random>

#include "common/calendar.h"
#include "model/model.h"

namespace zunda_model {
namespace {

using zunda_test::LocalSeconds;
using zunda_test::UtcSeconds;

// Names on both platforms, and names only POSIX can hold (bytes that are no
// UTF-8, a trailing dot, a backslash, names that differ only in case).
const std::vector<std::string> kFileNames = {
    "a.txt",  "notes",     "README",      "archive.tar.gz", "x.y.txt",      ".profile", ".hid.txt",
    "my file.txt", "report.TXT", "caf\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", "\xc3\x96lfass",
    "a-b.txt", "data.bin", "v1.2.3", "b.txt", "c", "x=y.txt", "long  name.doc"};
// Drawn only off Windows, for about one name in five. "A.TXT" can stand beside "a.txt", because
// FreshName compares names byte by byte.
const std::vector<std::string> kPosixFileNames = {"bad\xff.txt", "\xc3(x", "z.", " lead.txt", "back\\slash.txt",
                                                  "x.y\\z", "A.TXT", "B.txt"};
// "@bak@" and ".hidden" are here because the model never descends into such directories. FreshName
// also takes a name from this list for one file in ten.
const std::vector<std::string> kDirNames = {"sub", "Docs", "d.dir", ".hidden", "@bak@", "with space",
                                            "\xc3\xbcn\xc3\xaf", "x.y.z", "deep", "n1"};
// "@BAK@" differs from "@bak@" only in case. The model compares exactly, so it walks this one like
// an ordinary directory.
const std::vector<std::string> kPosixDirNames = {"@BAK@", "bad\xfe", "SUB"};

// Every choice draws from the one engine, so an added, removed or reordered draw changes the cases
// of all seeds after that point.
class Generator {
public:
    Generator(std::uint64_t seed, bool windows) : rng_(seed), windows_(windows) {
        today_ = LocalStamp(time(nullptr), true);
    }

    // The options come first because AddOldVersions, called while the target is built, reads the
    // parsed s_. The source tree comes before the target, which is derived from it.
    Case Make(std::uint64_t seed) {
        Case c;
        c.seed = seed;
        c.options = Options();
        s_ = ParseOptions(c.options);
        // Without a prompt or a question the && stops early: the answer stays false and no number
        // is drawn.
        c.answerNo = (s_.prompt || s_.ask) && Chance(40);

        // 12 in 100 cases get "*.*", 15 get "*.txt" and, off Windows, 5 get "?*.TXT". The rest
        // leave the field alone, and the model reads an empty mask as "*.*".
        const int mask = Pick(100);
        if (mask < 12)
            c.mask = "*.*";
        else if (mask < 27)
            c.mask = "*.txt";
        else if (mask < 32 && !windows_)
            c.mask = "?*.TXT";

        // Must be set before the first RandomDir, which reads it for each directory: the top level
        // then gets 2 to 8 entries instead of 2 to 5.
        wide_ = Chance(15);
        Node source = RandomDir(0);
        Node target = Counterpart(source, 0);
        // On Windows the layout is always 0, so the trees stay apart there; elsewhere one case in
        // five nests one tree in the other.
        const int layout = windows_ ? 0 : Pick(100);
        if (layout < 80) {
            c.world.children["s"] = std::move(source);
            if (!Chance(8)) c.world.children["t"] = std::move(target);
            c.relative = Chance(15);
            if (!windows_ && Chance(25)) AddLinks(c.world);
        } else if (layout < 90) {
            // The target inside the source.
            source.children.erase("inner");
            target.children.erase("inner");
            source.children["inner"] = std::move(target);
            c.world.children["s"] = std::move(source);
            // The pass now writes below its own source. The model's Pass skips a directory that
            // holds the pass's target, so the walk never enters its own output.
            c.targetDir = {"s", "inner"};
        } else {
            // The source inside the target.
            source.children.erase("outer");
            target.children.erase("outer");
            target.children["outer"] = std::move(source);
            c.world.children["t"] = std::move(target);
            // A mirror job could now delete the directory its source lives in; the model's Mirror
            // has a test for exactly this layout.
            c.sourceDir = {"t", "outer"};
        }
        c.splitOptions = c.options.size() > 1 && Chance(15);
        return c;
    }

private:
    // Gives 0 to n - 1; n must be above zero, or the remainder divides by zero. Taking the
    // remainder by hand gives the same value on every standard library, which
    // uniform_int_distribution does not promise.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    // The list must not be empty, since Pick(0) is not allowed; AddLinks tests its lists before it
    // calls this. The reference points into the list and lives no longer than it.
    template <typename T>
    const T& OneOf(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(Pick(static_cast<int>(items.size())))];
    }

    // One mode, then each extra code by its own chance, then a random order and random case.
    // ParseOptions ignores both order and case. The result may be empty, which means refresh and
    // add together.
    std::string Options() {
        // Repeats are weights: no mode and "m" come up 3 times in 14 each, the others once.
        static const std::vector<std::string> modes = {"", "", "", "u", "r", "a", "ra", "c", "m", "m", "m",
                                                       "d", "k", "g"};
        struct Extra {
            char code;
            int percent;
        };
        static const Extra extras[] = {{'s', 60}, {'b', 25}, {'h', 30}, {'v', 20}, {'i', 20}, {'4', 15},
                                       {'q', 20}, {'z', 15}, {'o', 8},  {'f', 5},  {'l', 8},  {'p', 8},
                                       {'y', 8},  {'w', 5},  {'e', 5},  {'x', 5},  {'2', 5},  {'n', 5}};
        std::string codes = OneOf(modes);
        for (const auto& extra : extras)
            if (Chance(extra.percent)) codes += extra.code;
        std::shuffle(codes.begin(), codes.end(), rng_);
        for (auto& c : codes)
            if (c >= 'a' && c <= 'z' && Chance(30)) c = static_cast<char>(c - 'a' + 'A');
        return codes;
    }

    std::string Content() {
        // One draw decides both the size and the kind of bytes, so the range tested for printable
        // below must stay the same as the range of the 1 to 40 byte sizes.
        const int kind = Pick(100);
        std::size_t size;
        if (kind < 5)
            size = 0;
        else if (kind < 10)
            size = 512 * static_cast<std::size_t>(1 + Pick(4));  // kilobytes that end in a half
        else if (kind < 45)
            size = 1 + static_cast<std::size_t>(Pick(40));
        else if (kind < 95)
            size = static_cast<std::size_t>(Pick(3000));
        else
            size = 70000 + static_cast<std::size_t>(Pick(70000));
        std::string text(size, '\0');
        // Short contents of kind 10 to 44 are lower-case letters only; all other sizes get any
        // byte, NUL included.
        const bool printable = kind >= 10 && kind < 45;
        for (auto& c : text) c = static_cast<char>(printable ? 'a' + Pick(26) : Pick(256));
        return text;
    }

    // 0444 and 0400 lack a write bit, so a target with such a mode makes the model's
    // ResetAttributes act, and Collect leaves such files out as link targets.
    unsigned Mode() {
        if (windows_) return 0644;
        static const std::vector<unsigned> modes = {0644, 0644, 0644, 0644, 0600, 0444, 0400, 0755, 0640};
        return OneOf(modes);
    }

    // Half the times are whole seconds. FileAge looks at seconds only, so the fraction must not
    // change which file counts as newer.
    long Nanoseconds() { return Chance(50) ? 0 : static_cast<long>(rng_() % 1000000000); }

    // A last-write time: mostly ordinary, sometimes at the ends of the
    // file-age range (in local time) or around a change of daylight time.
    time_t Time() {
        // On Windows the kind is always 0, which leaves only the ordinary times from 1985 to 2020.
        const int kind = windows_ ? 0 : Pick(100);
        const time_t start = UtcSeconds(1985, 1, 1, 0, 0, 0), end = UtcSeconds(2020, 12, 31, 0, 0, 0);
        if (kind < 78) return start + static_cast<time_t>(rng_() % static_cast<std::uint64_t>(end - start));
        // From two seconds before to two seconds after the start of 1980, local time: the first
        // two have no file age, the other three have one.
        if (kind < 84) return LocalSeconds(1980, 1, 1, 0, 0, 0) + Pick(5) - 2;
        // From three seconds before to one second after the start of 2108: the first three still
        // have a file age, the last two have none.
        if (kind < 88) return LocalSeconds(2108, 1, 1, 0, 0, 0) + Pick(5) - 3;
        if (kind < 93) {
            // All of these lie outside the years 1980 to 2107 in local time too, so FileAge gives
            // nothing for them.
            static const std::vector<time_t> outside = {
                UtcSeconds(1965, 3, 1, 0, 0, 0), UtcSeconds(1975, 6, 1, 12, 0, 1), UtcSeconds(1970, 1, 1, 0, 0, 0),
                UtcSeconds(2110, 2, 2, 2, 2, 2), UtcSeconds(2200, 1, 1, 0, 0, 0)};
            return OneOf(outside);
        }
        // Fall back (two local hours share one set of names) and spring forward.
        return (Chance(70) ? UtcSeconds(2021, 11, 7, 5, 0, 0) : UtcSeconds(2021, 3, 14, 6, 0, 0)) + Pick(7200);
    }

    // The target's time for a file whose source has the given time.
    timespec RelatedTime(timespec source) {
        // The first second of the source's two-second step; the cases below place the target
        // relative to it.
        const time_t step = TwoSecondStep(source.tv_sec);
        const int kind = Pick(100);
        if (kind < 15) return source;
        // Picks the other second of the step: a source at second 10 gets 11, and a source at 11
        // gets 10. Both have the same file age.
        if (kind < 30) return {step + (source.tv_sec == step ? 1 : 0), Nanoseconds()};  // the same step
        if (kind < 45) {
            // One second apart across a step, either way.
            return Chance(50) ? timespec{step + 2, Nanoseconds()} : timespec{step - 1, Nanoseconds()};
        }
        // Two whole seconds always move the time by exactly one step, so the ages differ by the
        // smallest amount that counts.
        if (kind < 55) return {source.tv_sec + (Chance(50) ? 2 : -2), source.tv_nsec};
        if (kind < 65) return {source.tv_sec + (Chance(50) ? 3600 : -3600), source.tv_nsec};
        // From 1000 days earlier to 999 days later, zero included; this can also carry the time
        // out of the file-age range.
        if (kind < 75) return {source.tv_sec + (Pick(2000) - 1000) * 86400L, Nanoseconds()};
        if (kind < 85 && !windows_) {
            // Either hour of the repeated local hour.
            const time_t fold = UtcSeconds(2021, 11, 7, 5, 0, 0) + Pick(3600);
            // Where the clocks go back at 06:00 UTC that day, both results read as the same local
            // hour. FileAge keeps no daylight flag, so two times 3600 seconds apart then get equal
            // ages.
            return {fold + (Chance(50) ? 3600 : 0), Nanoseconds()};
        }
        return {Time(), Nanoseconds()};
    }

    Node File(timespec when) {
        Node node = MakeFile(Content(), when.tv_sec, when.tv_nsec, Mode());
        return node;
    }
    Node RandomFile() {
        const time_t when = Time();
        return File({when, Nanoseconds()});
    }

    // Tries up to 20 random names and rejects those taken in dir or, when given, in other, so that
    // an extra entry exists on one side only. After that it falls back to "n" and a number.
    std::string FreshName(const Node& dir, bool forDir, const Node* other = nullptr) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const bool posix = !windows_ && Chance(20);
            const auto& pool = forDir ? (posix ? kPosixDirNames : kDirNames) : (posix ? kPosixFileNames : kFileNames);
            std::string name = OneOf(pool);
            if (!forDir && Chance(10)) name = OneOf(kDirNames);  // a directory's name on a file
            // A file called "@bak@" blocks the directory that KeepInDir has to make, so seven in
            // ten of these draws are thrown back to keep the clash rare.
            if (!forDir && name == "@bak@" && !Chance(30)) continue;
            if (dir.children.count(name) || (other && other->children.count(name))) continue;
            return name;
        }
        return "n" + std::to_string(Pick(100000));
    }

    // Subdirectories are made only above depth 3, which bounds the recursion. Each new name is
    // checked against the entries placed so far.
    Node RandomDir(int depth) {
        Node dir = MakeDir();
        // Only the top level is sure of two entries; a deeper directory may be empty.
        const int count = (depth == 0 ? 2 : 0) + Pick(wide_ ? 7 : 4);
        for (int i = 0; i < count; ++i) {
            const bool subdir = depth < 3 && Chance(30);
            const std::string name = FreshName(dir, subdir);
            if (subdir)
                dir.children[name] = RandomDir(depth + 1);
            else if (!windows_ && Chance(4))
                dir.children[name] = MakeFifo(Time(), Mode());
            else
                dir.children[name] = RandomFile();
        }
        return dir;
    }

    // A target directory that shares some names with the source directory.
    Node Counterpart(const Node& source, int depth) {
        Node dir = MakeDir();
        for (const auto& [name, entry] : source.children) {
            // About a third of the source's names are left out, so that jobs also find files
            // missing in the target; "@bak@" is left out half the time.
            if (!Chance(name == "@bak@" ? 50 : 65)) continue;
            if (entry.kind == Node::Link) continue;
            if (entry.kind == Node::Dir) {
                if (Chance(88))
                    dir.children[name] = Counterpart(entry, depth + 1);
                else
                    dir.children[name] = RandomFile();  // a file where the source has a directory
                continue;
            }
            const int kind = Pick(100);
            // At depth 3 the entry is always a file, because a directory here would go one level
            // deeper than RandomDir allows.
            if (kind < 85 || depth >= 3) {
                Node file = File(RelatedTime(entry.mtime));
                // Equal content does not affect the model, which selects files by their age and
                // never by their bytes.
                if (Chance(40)) file.content = entry.content;
                dir.children[name] = std::move(file);
            } else if (kind < 94) {
                dir.children[name] = RandomDir(depth + 1);  // a directory where the source has a file
            } else if (!windows_) {
                // The last 6 in 100. On Windows the name is simply left out of the target.
                dir.children[name] = MakeFifo(Time(), Mode());
            }
        }
        for (int extra = Pick(3); extra > 0; --extra) {
            const bool subdir = depth < 3 && Chance(30);
            // Passing the source keeps the name out of both directories, so a mirror job has
            // something to delete.
            const std::string name = FreshName(dir, subdir, &source);
            dir.children[name] = subdir ? RandomDir(depth + 1) : RandomFile();
        }
        // Comes last because it looks at the finished target entries and their times.
        AddOldVersions(source, dir);
        return dir;
    }

    // Entries in the way of the names that the job will make.
    void AddOldVersions(const Node& source, Node& dir) {
        // Only a stamp made of the date alone can be known in advance. With the time of day in it,
        // the names of a later run could not be met, hence the tests for it below.
        const bool dateOnly = s_.stampKind == '4';
        // Gathered apart, so that the loop over dir.children does not visit names added by itself.
        std::map<std::string, Node> added;
        for (const auto& [name, entry] : dir.children) {
            if (entry.kind == Node::Dir || !source.children.count(name)) continue;
            const auto dot = name.rfind('.');
            // The same split as the model's SplitExtension: "a-b.txt" gives "a-b" and ".txt", so
            // an old version is called "a-b@bak@2021-11-07.txt".
            const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
            const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
            if (s_.keepBeside && Chance(25)) {
                std::string stamp;
                // Builds the stamp as the model's KeepBeside does: the last write cut to its step
                // or, without a file age, the day of the run.
                if (FileAge(entry.mtime.tv_sec))
                    stamp = LocalStamp(TwoSecondStep(entry.mtime.tv_sec), dateOnly);
                else if (dateOnly)
                    stamp = today_;
                // A directory in this place cannot be replaced, so KeepBeside fails there and the
                // copy is given up with a warning.
                if (!stamp.empty()) added[base + "@bak@" + stamp + extension] = Chance(85) ? RandomFile() : RandomDir(2);
            }
            // A new Node is a directory, so the lookups create "@bak@" and the dated directory on
            // the way to the file.
            if (s_.keepInDir && dateOnly && Chance(25))
                added["@bak@"].children["[" + today_ + "]"].children[name] = RandomFile();
        }
        // The names that a dated copy will have, such as "data@2021-11-07.bin" for "data.bin", so
        // that the copy finds its target already there.
        if (s_.datedNames && s_.stampKind == '4') {
            for (const auto& [name, entry] : source.children) {
                if (entry.kind != Node::File || !Chance(25)) continue;
                const auto dot = name.rfind('.');
                const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
                const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
                added[base + "@" + today_ + extension] = RandomFile();
            }
        }
        // An entry that exists wins. If the target already has an "@bak@", the one gathered here
        // is dropped whole.
        for (auto& [name, entry] : added)
            if (!dir.children.count(name)) dir.children[name] = std::move(entry);
    }

    // Follows no links: a link on the way or at the end gives null, as does a missing name. An
    // empty path gives the world itself.
    static Node* DirAt(Node& world, const Path& path) {
        Node* node = &world;
        for (const auto& name : path) {
            auto it = node->children.find(name);
            if (node->kind != Node::Dir || it == node->children.end()) return nullptr;
            node = &it->second;
        }
        return node->kind == Node::Dir ? node : nullptr;
    }

    // Directories, and files that a link may lead to: with the owner's write
    // bit, so that clearing attributes through a link changes nothing.
    static void Collect(const Node& dir, const Path& path, std::vector<Path>& dirs, std::vector<Path>& files) {
        // The directory comes before what it holds, and the start itself is included. Paths begin
        // with the tree's top name, so they are never empty.
        dirs.push_back(path);
        for (const auto& [name, node] : dir.children) {
            Path child = path;
            child.push_back(name);
            if (node.kind == Node::Dir)
                Collect(node, child, dirs, files);
            else if (node.kind == Node::File && (node.mode & 0200))
                files.push_back(child);
        }
    }

    // The text of a link in directory from that leads to to. From s/sub to t/a.txt nothing is
    // common, so two ".." climb out: "../../t/a.txt". From s/sub to s it is "..", and for equal
    // paths ".".
    static std::string Relative(const Path& from, const Path& to) {
        std::size_t common = 0;
        while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
        std::string text;
        for (std::size_t i = common; i < from.size(); ++i) text += text.empty() ? ".." : "/..";
        for (std::size_t i = common; i < to.size(); ++i) text += (text.empty() ? "" : "/") + to[i];
        return text.empty() ? "." : text;
    }

    // Symbolic links: to files and directories of the same tree, back up to a
    // directory of the walk (a loop), to the other tree, and a target name
    // that is the source file itself.
    void AddLinks(Node& world) {
        // Index 0 is the source side, 1 the target side. The lists are filled before the first
        // link is made and are not refreshed.
        std::vector<Path> dirs[2], files[2];
        for (int side = 0; side < 2; ++side) {
            const std::string top = side ? "t" : "s";
            if (world.children.count(top)) Collect(world.children[top], {top}, dirs[side], files[side]);
        }
        // One to three attempts; one that finds no suitable place or goal is dropped, so a case
        // may end up without links.
        for (int count = 1 + Pick(3); count > 0; --count) {
            // Kinds 0 to 3 put the link in the source, 4 to 6 in the target; 7 makes the target
            // name that leads to the source file.
            const int kind = Pick(8);
            const int side = kind < 4 ? 0 : 1;
            if (dirs[side].empty()) continue;
            const Path where = OneOf(dirs[side]);
            Path to;
            if (kind == 0 || kind == 4) {
                if (files[side].empty()) continue;
                to = OneOf(files[side]);
            } else if (kind == 1 || kind == 5) {
                to = OneOf(dirs[side]);
                // In the source a link to its own directory or one above it is left to kind 2,
                // which makes loops on purpose.
                if (kind == 1 && to.size() <= where.size() && std::equal(to.begin(), to.end(), where.begin())) continue;
            } else if (kind == 2) {
                // Takes 1 to all of the names of where, so the link leads to its own directory or
                // one above it, at most up to the tree's top.
                to = Path(where.begin(), where.begin() + 1 + Pick(static_cast<int>(where.size())));
            } else if (kind == 3 || kind == 6) {
                to = {kind == 3 ? "t" : "s"};
                if (!world.children.count(to[0])) continue;
            } else {
                if (files[0].empty()) continue;
                // For s/sub/a.txt the link goes to t/sub/a.txt and reads "../../s/sub/a.txt".
                const Path file = OneOf(files[0]);
                Path namesake = file;
                namesake[0] = "t";
                Node* dir = DirAt(world, Path(namesake.begin(), namesake.end() - 1));
                const auto it = dir ? dir->children.find(namesake.back()) : std::map<std::string, Node>::iterator{};
                // A file of that name is replaced, a directory is left alone. The empty iterator
                // above is never looked at when dir is null.
                if (dir && (it == dir->children.end() || it->second.kind != Node::Dir))
                    dir->children[namesake.back()] = MakeLink(Relative(Path(namesake.begin(), namesake.end() - 1), file));
                continue;
            }
            Path mirrored = where;
            mirrored[0] = side ? "s" : "t";
            Node* dir = DirAt(world, where);
            if (!dir) continue;
            // The same directory of the other tree is checked as well, so that the link does not
            // share a name with an entry there.
            const std::string name = FreshName(*dir, false, DirAt(world, mirrored));
            dir->children[name] = MakeLink(Relative(where, to));
        }
    }

    std::mt19937_64 rng_;
    bool windows_;
    // Empty until Make parses the options; AddOldVersions depends on it.
    Settings s_;
    // The local date at construction. It equals the model's date-only stamp as long as the job
    // runs on the same local day.
    std::string today_;
    bool wide_ = false;  // more entries in every directory
};

}  // namespace

// Each call has its own Generator, so nothing carries over from one seed to the next.
Case GenerateCase(std::uint64_t seed, bool windows) { return Generator(seed, windows).Make(seed); }

}  // namespace zunda_model

// The rules of a job, played on trees in memory. Where the product knowingly
// goes its own way (a failed copy keeps the target, old versions that cannot
// be made stop the transfer, the POSIX meaning of attributes and of the trash),
// the model goes with it.
#include "model/model.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace zunda_model {

// The kind is not set: this, like the lookups that create entries by name, relies on a new Node
// being a directory.
Node MakeDir(std::map<std::string, Node> children) {
    Node node;
    node.children = std::move(children);
    return node;
}

Node MakeFile(const std::string& content, time_t seconds, long nanoseconds, unsigned mode) {
    Node node;
    node.kind = Node::File;
    node.content = content;
    node.mtime = {seconds, nanoseconds};
    node.mode = mode;
    return node;
}

// A FIFO has a time and a mode but no content; Copy refuses it as unreadable.
Node MakeFifo(time_t seconds, unsigned mode) {
    Node node;
    node.kind = Node::Fifo;
    node.mtime = {seconds, 0};
    node.mode = mode;
    return node;
}

// The text is read from the directory that holds the link. Resolve skips empty names, so a leading
// slash would not lead to a root.
Node MakeLink(const std::string& target) {
    Node node;
    node.kind = Node::Link;
    node.link = target;
    return node;
}

// The order of the assignments matters, as later settings read earlier ones. Codes without a
// meaning here are ignored.
Settings ParseOptions(const std::string& codes) {
    // Only the given codes are folded, so the argument must be a capital letter or a digit.
    auto has = [&](char code) {
        return std::any_of(codes.begin(), codes.end(), [&](char c) {
            return (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == code;
        });
    };
    Settings s;
    s.refresh = has('R');
    s.addNew = has('A');
    s.copyAll = has('C');
    s.mirror = has('M');
    s.datedDir = has('D');
    s.datedNames = has('K');
    if (has('4')) s.stampKind = '4';
    // G stands for K and 4 together, and must come before the line that turns datedNames into
    // copyAll.
    if (has('G')) {
        s.datedNames = true;
        s.stampKind = '4';
    }
    if (s.datedNames) s.copyAll = true;
    // Without A and R both are on, and M, C, K, G and D also switch on both: "a" only adds, while
    // "am" refreshes as well.
    if ((!s.addNew && !s.refresh) || s.mirror || s.copyAll || s.datedDir) s.refresh = s.addNew = true;
    s.twoWay = has('B') && !s.mirror;
    s.foldersOnly = has('F');
    // Folders only implies recursion; without it Pass would skip the files and return with nothing
    // done.
    s.recurse = has('S') || s.foldersOnly;
    s.testOnly = has('O');
    s.prompt = has('P');
    s.quiet = has('Q') && !s.prompt;
    s.includeHidden = has('H');
    s.excludeMissing = has('L');
    s.recycle = !has('Z');
    s.keepInDir = has('I') && !s.twoWay;
    s.keepBeside = has('V') && !s.keepInDir;
    s.ask = has('Y');
    // What the job run adjusts once the target is known.
    if (s.datedDir || s.datedNames) s.twoWay = false;
    // Only now is twoWay final; the lines above saw the value from before dated targets cleared
    // it.
    return s;
}

// Packs the local time into one number that sorts by time: 2021-11-07 05:30:11 becomes
// 20211107053010. Nothing comes back outside the years 1980 to 2107 or when the time cannot be
// converted.
std::optional<std::int64_t> FileAge(time_t seconds) {
    tm local{};
    if (!localtime_r(&seconds, &local)) return std::nullopt;
    const std::int64_t year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return std::nullopt;
    // The key has 14 digits, too many for 32 bits.
    std::int64_t key = year;
    for (int part : {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec / 2 * 2})
        key = key * 100 + part;
    return key;
}

// Gives "2021-11-07" or "2021-11-07_05-30-11". The seconds are not cut to a step here; callers who
// need that pass the time through TwoSecondStep first.
std::string LocalStamp(time_t seconds, bool dateOnly) {
    tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    if (dateOnly)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Takes odd or even from the local second, as FileAge does, so both cut the steps at the same
// points whatever the zone's offset. The result therefore has the same file age as the input.
time_t TwoSecondStep(time_t seconds) {
    tm local{};
    localtime_r(&seconds, &local);
    return seconds - local.tm_sec % 2;
}

namespace {

// "*.*" also matches names without a dot, such as "README". Only ASCII letters are folded, and "?"
// stands for one byte, not one character.
bool MaskMatches(const std::string& mask, const std::string& name) {
    if (mask == "*.*") return true;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    // Classic wildcard match with one backtrack point for the last "*".
    std::size_t m = 0, n = 0, star = std::string::npos, resume = 0;
    // With "*.txt" and "x.y.txt" the "." first matches at position 1, then "t" fails on "y". The
    // search goes back to just after the star and tries from position 2, until ".txt" fits at 3.
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || fold(mask[m]) == fold(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            // The star first stands for nothing; resume remembers where the name was, so it can
            // grow later.
            star = m++;
            resume = n;
        } else if (star != std::string::npos) {
            // Gives the last star one more byte and tries the rest of the mask again. Earlier
            // stars need no second try.
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // The name is used up; it matches only if nothing but stars was left of the mask.
    return m == mask.size();
}

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Base and extension split at the last dot of a name.
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
    // "archive.tar.gz" gives "archive.tar" and ".gz", and ".profile" gives an empty base. Joined
    // again, the two parts are always the name.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

Path Child(Path path, const std::string& name) {
    path.push_back(name);
    return path;
}

// The path must not be empty, as there would be no last name to remove.
Path Parent(Path path) {
    path.pop_back();
    return path;
}

// Compares whole names, so "s" is not above "sub". The size test comes first because std::equal
// would otherwise read past the end of path.
bool IsAtOrBelow(const Path& path, const Path& top) {
    return path.size() >= top.size() && std::equal(top.begin(), top.end(), path.begin());
}

enum class Age { Same, SourceNewer, TargetNewer, TargetMissing };

class Model {
public:
    Model(const Case& job, const ModelEnv& env) : job_(job), env_(env), s_(ParseOptions(job.options)) {
        // All changes go to this copy; the job's own world stays as it was before the run.
        out_.world = job.world;
        runStamp_ = LocalStamp(env.runTime, s_.stampKind == '4');
    }

    Expected Run() {
        const Path source = job_.sourceDir;
        Path target = job_.targetDir;
        if (s_.datedDir) {
            target.push_back("[" + runStamp_ + "]");
            // Made without a question and before the answer is looked at, so the dated directory
            // is there even if the user says no.
            MakeDirs(target);
        }
        if (s_.ask && job_.answerNo) {
            out_.totalsShown = false;
            return out_;
        }
        // The confirmation to create the target only asks.
        long long questions = 0;
        // Find follows links, so a link to a directory counts as an existing target.
        if (!IsDir(Find(target))) {
            if (!s_.quiet) {
                // Warn counts this as an error, so it is remembered in questions and taken out of
                // the exit code below.
                Warn("Target directory does not exists: " + Shown(target) + "\r\n" + "   press Enter to create ");
                questions = 1;
            }
            // Done in a test-only run too. If a file is in the way nothing is made, and later
            // copies end as unable to write.
            MakeDirs(target);
        }
        pass_ = 1;
        passSource_ = source;
        passTarget_ = target;
        Pass(source, target, {Real(source)});
        // The second pass works on the tree as the first one left it, so a file just copied with a
        // file age now compares as the same.
        if (s_.twoWay) {
            pass_ = 2;
            passSource_ = target;
            passTarget_ = source;
            Pass(target, source, {Real(target)});
        }
        // Rounded once, over the sum of both passes, with halves going up: 512 bytes give 1, 511
        // give 0.
        out_.kilobytes = std::llround(bytes_ / 1024.0);
        // With only the question asked, errors and questions are both 1 and the code is 0; one
        // real failure makes it 2 against 1 and the code 2.
        out_.exitCode = out_.errors > questions ? 2 : 0;
        return out_;
    }

private:
    std::string Mask() const { return job_.mask.empty() ? "*.*" : job_.mask; }

    // --- the tree ---
    Node* At(const Path& real) {
        Node* node = &out_.world;
        for (const auto& name : real) {
            if (node->kind != Node::Dir) return nullptr;
            auto it = node->children.find(name);
            if (it == node->children.end()) return nullptr;
            node = &it->second;
        }
        return node;
    }
    // The real place of a path: links followed on the way, and at its end
    // when asked. None when the way is blocked.
    std::optional<Path> Resolve(const Path& path, bool followLast) {
        std::deque<std::string> rest(path.begin(), path.end());
        Path at;
        for (int links = 0; !rest.empty();) {
            const std::string name = rest.front();
            rest.pop_front();
            if (name == "." || name.empty()) continue;
            if (name == "..") {
                if (at.empty()) return std::nullopt;
                at.pop_back();
                continue;
            }
            Node* dir = At(at);
            if (!dir || dir->kind != Node::Dir) return std::nullopt;
            auto it = dir->children.find(name);
            if (it == dir->children.end()) {
                if (!rest.empty()) return std::nullopt;
                at.push_back(name);
                return at;
            }
            if (it->second.kind == Node::Link && (followLast || !rest.empty())) {
                if (++links > 40) return std::nullopt;
                std::deque<std::string> parts;
                std::size_t from = 0;
                const std::string& link = it->second.link;
                for (std::size_t slash; (slash = link.find('/', from)) != std::string::npos; from = slash + 1)
                    parts.push_back(link.substr(from, slash - from));
                parts.push_back(link.substr(from));
                rest.insert(rest.begin(), parts.begin(), parts.end());
                continue;
            }
            at.push_back(name);
        }
        return at;
    }
    Path Real(const Path& path) { return Resolve(path, true).value_or(path); }
    Node* Entry(const Path& path) {
        const auto real = Resolve(path, false);
        return real ? At(*real) : nullptr;
    }
    Node* Find(const Path& path) {
        const auto real = Resolve(path, true);
        return real ? At(*real) : nullptr;
    }
    static bool IsDir(const Node* node) { return node && node->kind == Node::Dir; }
    bool IsLink(const Path& path) {
        const Node* node = Entry(path);
        return node && node->kind == Node::Link;
    }
    bool HoldsWalked(const Path& real, const std::vector<Path>& branch) {
        if (IsAtOrBelow(Real(passSource_), real)) return true;
        return std::any_of(branch.begin(), branch.end(), [&](const Path& walked) { return IsAtOrBelow(walked, real); });
    }
    // A target directory that a pass may enter: never its source, and through
    // a link only into its own target tree, neither holding nor inside the
    // source (unless the whole target lies inside the source).
    bool InBounds(const Path& dir) {
        const Path real = Real(dir);
        const Path source = Real(passSource_);
        if (real == source) return false;
        if (!IsLink(dir)) return true;
        if (!IsAtOrBelow(real, Real(passTarget_))) return false;
        if (IsAtOrBelow(source, real)) return false;
        return IsAtOrBelow(Real(passTarget_), source) || !IsAtOrBelow(real, source);
    }
    static bool IsFileEntry(const Node* node) { return node && node->kind != Node::Dir; }

    // Take and Put act on the entry itself, a link as a link.
    Node Take(const Path& path) {
        // The entry must exist, as neither the parent nor the name is checked here; callers look
        // it up first.
        Node* parent = Find(Parent(path));
        auto it = parent->children.find(path.back());
        Node node = std::move(it->second);
        parent->children.erase(it);
        return node;
    }
    bool Put(const Path& path, Node node) {
        Node* parent = Find(Parent(path));
        // The name counts as taken whatever stands there, even a link that leads nowhere.
        if (!IsDir(parent) || parent->children.count(path.back())) return false;
        parent->children.emplace(path.back(), std::move(node));
        return true;
    }
    // Works from the top down and reports nothing. Once a name is blocked, everything below it
    // fails too, so a caller that needs the result tests the directory afterwards, as KeepInDir
    // does.
    void MakeDirs(const Path& path) {
        for (std::size_t n = 1; n <= path.size(); ++n) {
            const Path part(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
            if (!Find(part)) Put(part, MakeDir());
        }
    }

    // Used on both platforms for trash entries and for asking the search order; messages use
    // Shown.
    std::string Unix(const Path& path) const {
        std::string text = env_.base;
        for (const auto& name : path) text += "/" + name;
        return text;
    }
    // On Windows "/tmp/w/s" becomes "Z:\tmp\w\s".
    std::string Shown(const Path& path) const {
        std::string text = Unix(path);
        if (!env_.windows) return text;
        std::replace(text.begin(), text.end(), '/', '\\');
        return "Z:" + text;
    }

    // --- messages ---
    // A warning and an error prompt (answered without Q) count alike.
    void Warn(const std::string& text) {
        ++out_.errors;
        out_.messages.push_back(text);
    }

    // --- file ages ---
    std::optional<std::int64_t> AgeOf(const Node* node) const {
        if (!IsFileEntry(node)) return std::nullopt;
        // A file stamped during the run has no known time of its own, so the run's time stands in
        // for it.
        return FileAge(node->timeOfRun ? env_.runTime : node->mtime.tv_sec);
    }
    Age Compare(const Path& source, const Path& target) {
        const auto sourceAge = AgeOf(Find(source));
        const auto targetAge = AgeOf(Find(target));
        // An existing file without a file age, say from 1975, counts as missing too: adding copies
        // over it, although Pass still keeps its old version if asked.
        if (!targetAge) return Age::TargetMissing;
        if (sourceAge && *sourceAge > *targetAge) return Age::SourceNewer;
        if (sourceAge && *sourceAge == *targetAge) return Age::Same;
        // Also the result when the source has no file age but the target has, so a plain refresh
        // leaves that target alone.
        return Age::TargetNewer;
    }
    // Mirroring also takes a newer target, which the older source then replaces. Equal ages are
    // copied only with copyAll.
    bool Selected(Age age) const {
        return s_.copyAll || (s_.addNew && age == Age::TargetMissing) || (s_.refresh && age == Age::SourceNewer) ||
               (s_.mirror && (age == Age::SourceNewer || age == Age::TargetNewer));
    }

    // What the file searches of both passes yield.
    bool FileSearchYields(const Path& path) {
        const std::string& name = path.back();
        if (!MaskMatches(Mask(), name)) return false;
        const Node* node = Find(path);
        // A link that leads nowhere is neither file nor directory: a system entry.
        if (!node) return Entry(path) && s_.includeHidden;
        // Find has followed links, so a link to a directory is left to the directory walks.
        if (node->kind == Node::Dir) return false;
        // Hidden looks at the link's own name, the FIFO test at what it leads to.
        return s_.includeHidden || (!Hidden(name) && node->kind != Node::Fifo);
    }

    // --- deletion and old versions ---
    // Only what exists as a file or a directory is deleted.
    bool Delete(const Path& path) {
        if (!Find(path)) return false;
        Node node = Take(path);
        if (s_.recycle) out_.trash.emplace_back(Unix(path), std::move(node));
        return true;
    }
    void ResetAttributes(const Path& path) {
        Node* node = Find(path);
        if (!IsFileEntry(node)) return;
        if (Hidden(path.back()) || (node->mode & 0222) == 0 || node->kind == Node::Fifo) node->mode |= 0200;
    }
    bool KeepBeside(const Path& path) {
        const Node* node = Find(path);
        const auto age = AgeOf(node);
        // A file without a file age is stamped with the run.
        const time_t written = node && node->timeOfRun ? env_.runTime : node ? node->mtime.tv_sec : 0;
        const std::string stamp = LocalStamp(age ? TwoSecondStep(written) : env_.runTime, s_.stampKind == '4');
        const auto [base, extension] = SplitExtension(path.back());
        const Path old = Child(Parent(path), base + "@bak@" + stamp + extension);
        if (IsFileEntry(Find(old))) Delete(old);
        if (Find(old)) return false;
        return Put(old, Take(path));
    }
    bool KeepInDir(const Path& path) {
        const Path marker = Child(Parent(path), "@bak@");
        const Path stampDir = Child(marker, "[" + runStamp_ + "]");
        const Path old = Child(stampDir, path.back());
        // An old-versions directory out of bounds is said once for its level.
        for (const Path& dir : {marker, stampDir}) {
            if (!IsDir(Find(dir)) || InBounds(dir)) continue;
            if (refused_.insert({pass_, Parent(path)}).second) Warn("Unable to enter linked directory: " + Shown(dir));
            return false;
        }
        if (Find(old))
            Delete(old);
        else
            MakeDirs(stampDir);
        if (!IsDir(Find(stampDir)) || Find(old)) return false;
        return Put(old, Take(path));
    }

    // The same file under another name is never copied onto itself.
    bool SameFile(const Path& source, const Path& target) {
        return IsFileEntry(Find(target)) && Real(source) == Real(target);
    }
    // The failure code of a copy that cannot be made, or 0.
    long long CopyFails(const Path& source, const Path& target) {
        const Node* from = Find(source);
        if (!from || from->kind != Node::File) return -2;
        if (!IsDir(Find(Parent(target))) || IsDir(Find(target))) return -101;
        return 0;
    }
    // The content copy and the time stamp; the byte count, or a failure code.
    long long Copy(const Path& source, const Path& target) {
        if (const long long fails = CopyFails(source, target)) return fails;
        const Node* from = Find(source);
        const Node* to = Find(target);
        Node copy = MakeFile(from->content, 0, 0, from->mode & 07777);
        if (from->timeOfRun || !AgeOf(from)) {
            copy.timeOfRun = true;
        } else {
            copy.mtime = {TwoSecondStep(from->mtime.tv_sec), 0};
        }
        if (to) Take(target);
        Put(target, std::move(copy));
        return static_cast<long long>(from->content.size());
    }

    // --- the passes ---
    std::vector<std::string> Names(const Path& dir) {
        // A copy of the names, so callers may delete and add entries while they go through it.
        std::vector<std::string> names;
        if (Node* node = Find(dir); IsDir(node))
            for (const auto& entry : node->children) names.push_back(entry.first);
        return names;
    }

    // A directory's entries in the platform's order. It matters: in a
    // two-way job the old versions that the first pass made are files of the
    // second pass's source, and which of two names comes first decides which
    // old version is made of which; a link deleted after what it leads to is
    // left leading nowhere.
    std::vector<std::string> SearchOrder(const Path& dir) {
        std::vector<std::string> names = Names(dir);
        const auto order = env_.order ? env_.order(Unix(Real(dir)), pass_) : std::vector<std::string>{};
        auto rank = [&](const std::string& name) {
            // A name missing from the order ranks after all listed ones. The stable sort leaves
            // such names in the map's byte order, which is the whole order when none is given.
            return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
        };
        std::stable_sort(names.begin(), names.end(),
                         [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        return names;
    }

    void Mirror(const Path& source, const Path& target, const std::vector<Path>& branch) {
        if (!IsDir(Find(target))) return;
        // In the search's order: a link goes with what it leads to.
        for (const auto& name : SearchOrder(target)) {
            const Path victim = Child(target, name);
            if (!FileSearchYields(victim)) continue;
            if (IsFileEntry(Find(Child(source, name)))) continue;
            if (s_.testOnly) continue;
            if (s_.keepInDir) {
                if (!KeepInDir(victim)) Warn("Unable to delete: " + Shown(victim));
                continue;
            }
            ResetAttributes(victim);
            if (!Delete(victim)) Warn("Unable to delete: " + Shown(victim));
        }
        if (!s_.recurse) return;
        for (const auto& name : SearchOrder(target)) {
            const Path victim = Child(target, name);
            if (!IsDir(Find(victim)) || Hidden(name) || name == "@bak@") continue;
            if (IsDir(Find(Child(source, name)))) continue;
            // A link goes itself; a directory that holds the source or a
            // directory of the walked branch stays.
            if (!IsLink(victim) && HoldsWalked(Real(victim), branch)) continue;
            if (Mask() != "*.*" || s_.testOnly) continue;
            if (s_.keepInDir) {
                if (!KeepInDir(victim)) Warn("Unable to delete: " + Shown(victim));
            } else {
                if (!Delete(victim)) Warn("Unable to delete: " + Shown(victim));
            }
        }
    }

    // branch: the real places of the levels from the pass's source down to
    // this one, where a link back up would start a loop.
    void Pass(const Path& source, const Path& target, const std::vector<Path>& branch) {
        if (!s_.foldersOnly) {
            if (s_.mirror) Mirror(source, target, branch);
            for (const auto& name : SearchOrder(source)) {
                const Path from = Child(source, name);
                if (!FileSearchYields(from)) continue;
                ++out_.seen;
                std::string targetName = name;
                if (s_.datedNames) {
                    const auto [base, extension] = SplitExtension(name);
                    targetName = base + "@" + runStamp_ + extension;
                }
                const Path to = Child(target, targetName);
                if (!Selected(Compare(from, to))) continue;
                if (s_.prompt && job_.answerNo) continue;
                if (s_.testOnly) {
                    ++out_.transferred;
                    continue;
                }
                // The new copy is made complete first; only then is the old
                // target kept and replaced, so a failed copy keeps no old
                // version. The source itself is never kept away.
                long long result = SameFile(from, to) ? -255 : 0;
                const bool keep = (s_.keepBeside && !s_.mirror) || s_.keepInDir;
                if (result == 0 && keep && IsFileEntry(Find(to))) {
                    result = CopyFails(from, to);
                    if (result == 0 && !(s_.keepBeside && !s_.mirror ? KeepBeside(to) : KeepInDir(to))) {
                        Warn("Unable to keep old version: " + Shown(to));
                        continue;
                    }
                } else if (result == 0) {
                    ResetAttributes(to);
                }
                if (result == 0) result = Copy(from, to);
                if (result >= 0) {
                    ++out_.transferred;
                    bytes_ += static_cast<double>(result);
                } else if (result == -2) {
                    Warn("Unable to read : " + Shown(from));
                } else if (result == -101) {
                    Warn("Unable to write : " + Shown(from));
                } else {
                    Warn("Unable to copy: " + Shown(from) + " ---> " + Shown(to));
                }
            }
        }
        if (!s_.recurse) return;

        // A directory that cannot be made is passed over alone; the level
        // goes on with the next.
        for (const auto& name : SearchOrder(source)) {
            const Path from = Child(source, name);
            if (!IsDir(Find(from)) || Hidden(name) || name == "@bak@") continue;
            const Path real = Real(from);
            if (IsAtOrBelow(Real(passTarget_), real)) continue;  // the pass writes there
            if (std::find(branch.begin(), branch.end(), real) != branch.end()) continue;  // a loop
            const Path to = Child(target, name);
            if (s_.excludeMissing && !IsDir(Find(to))) continue;
            if (!IsDir(Find(to)) && !s_.testOnly) {
                if (!Put(to, MakeDir())) {
                    Warn("Unable to create directory: " + Shown(to));
                    continue;
                }
            }
            if (IsDir(Find(to)) && !InBounds(to)) {
                Warn("Unable to enter linked directory: " + Shown(to));
                continue;
            }
            std::vector<Path> deeper = branch;
            deeper.push_back(real);
            Pass(from, to, deeper);
        }
    }

    const Case& job_;
    const ModelEnv& env_;
    Settings s_;
    Expected out_;
    std::string runStamp_;
    double bytes_ = 0;
    int pass_ = 1;
    Path passSource_, passTarget_;
    std::set<std::pair<int, Path>> refused_;
};

}  // namespace

// A fresh Model for each call; the job is only read, so the same case can be run again.
Expected RunModel(const Case& job, const ModelEnv& env) { return Model(job, env).Run(); }

}  // namespace zunda_model

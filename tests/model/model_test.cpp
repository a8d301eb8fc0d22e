// Runs generated jobs on the real binary (ZUNDA_BINARY; under Wine with
// ZUNDA_WINE=1) and compares what each leaves with what the model says: both
// trees, the trash, the totals line and the warnings. Each case has its own
// directory, HOME and trash; cases run in parallel.
//
// ZUNDA_MODEL_SEED   seed of the first case (each further case adds one)
// ZUNDA_MODEL_CASES  number of cases
// ZUNDA_MODEL_JOBS   cases run at once
// ZUNDA_MODEL_TZ     time zone of the runs and of the model
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/host.h"
#include "model/model.h"

namespace zunda_model {
namespace {

using zunda_test::BinaryUnderTest;
using zunda_test::ContentTag;
using zunda_test::Env;
using zunda_test::NamesIn;
using zunda_test::RemoveTree;
using zunda_test::SlurpFile;
using zunda_test::WriteWhole;

bool Wine() { return zunda_test::UnderWine(); }

// An unset or empty variable gives the fallback. Text that does not begin with a number gives 0,
// because strtol reports it that way, and CheckAll then raises a job count of 0 to one worker.
long EnvNumber(const char* name, long fallback) {
    const std::string text = Env(name);
    return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 10);
}

// Natively a zone with daylight time, so that file ages are local times
// (Wine maps only the current offset, hence UTC there).
std::string TimeZone() {
    const std::string zone = Env("ZUNDA_MODEL_TZ");
    if (!zone.empty()) return zone;
    // The zone string carries its own daylight rules, so no zone database is needed: five hours
    // behind UTC, with daylight time from the second Sunday in March to the first Sunday in
    // November.
    return Wine() ? "UTC" : "EST5EDT,M3.2.0,M11.1.0";
}

// Puts this process in the zone that Spawn hands to the binary, so that local times computed here
// and there agree. Both tests call it before CheckAll starts its workers, since setenv must not
// run while other threads read the environment.
void UseTimeZone() {
    setenv("TZ", TimeZone().c_str(), 1);
    tzset();
}

// --- trees on disk ---

bool WriteTree(const std::string& path, const Node& node, std::string& error) {
    // Reads errno, so it has to be called straight after the step that failed, before another call
    // can change the value.
    auto fail = [&](const char* what) {
        error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return false;
    };
    if (node.kind == Node::Dir) {
        // A directory that exists already is accepted and filled further. Directories get neither
        // the node's mode nor its time, and ReadTree leaves both at their defaults as well.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir");
        for (const auto& [name, child] : node.children)
            if (!WriteTree(path + "/" + name, child, error)) return false;
        return true;
    }
    // Links return before the mode and time steps, because chmod and this form of utimensat would
    // follow the link and change its target, or fail if there is none.
    if (node.kind == Node::Link) {
        if (symlink(node.link.c_str(), path.c_str()) != 0) return fail("symlink");
        return true;
    }
    if (node.kind == Node::Fifo) {
        if (mkfifo(path.c_str(), node.mode) != 0) return fail("mkfifo");
    } else if (!WriteWhole(path, node.content)) {
        return fail("write");
    }
    // The mode given to mkfifo is cut by the umask: 0666 under umask 022 arrives as 0644. An
    // explicit chmod sets the exact bits, and doing it after the content is written lets a
    // read-only file be filled first.
    if (chmod(path.c_str(), node.mode) != 0) return fail("chmod");
    // The stamp goes on last, since writing the content sets the modification time to now. Access
    // and modification time get the same value.
    const timespec times[2] = {node.mtime, node.mtime};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail("utimensat");
    return true;
}

// Rebuilds a Node from the disk in the form the model uses. Because of lstat, a link is recorded
// as a link and not followed. A path that cannot be examined comes back as a default Node, which
// is an empty directory, so callers that care must test for existence first, as Observe does.
Node ReadTree(const std::string& path) {
    Node node;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return node;
    if (S_ISDIR(st.st_mode)) {
        for (const auto& name : NamesIn(path)) node.children[name] = ReadTree(path + "/" + name);
        return node;
    }
    if (S_ISLNK(st.st_mode)) {
        node.kind = Node::Link;
        std::string target(4096, '\0');
        // readlink adds no terminating zero and returns the length, so the buffer is cut to that
        // length; on failure it returns -1 and the target becomes empty.
        const ssize_t n = readlink(path.c_str(), &target[0], target.size());
        target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        node.link = target;
        return node;
    }
    // Whatever is neither directory, link nor regular file counts as a FIFO. Its content is not
    // read, since opening a FIFO without a writer would block.
    node.kind = S_ISREG(st.st_mode) ? Node::File : Node::Fifo;
    if (node.kind == Node::File) node.content = SlurpFile(path);
    node.mtime = st.st_mtim;
    node.mode = st.st_mode & 07777;
    return node;
}

using Orders = std::map<std::string, std::vector<std::string>>;

// Keeps the names of each directory in the sequence NamesIn returns, which the sorted children of
// a Node would lose. Keys are full paths. Links to directories are not entered, so a link cannot
// lead the walk in circles.
void RecordOrders(const std::string& path, Orders& orders) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    orders[path] = NamesIn(path);
    // The loop runs over a vector stored in the map while the recursion adds entries to that map.
    // This works because std::map leaves references to its elements valid on insertion; a
    // container that moves its elements would break it.
    for (const auto& name : orders[path]) RecordOrders(path + "/" + name, orders);
}

std::string PercentDecode(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the sign: in "a%20b" the three characters become one space
        // and the index skips the digits, while the sign in "a%2" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            result += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Pairs each info/NAME.trashinfo with files/NAME and returns the decoded original path with the
// entry's tree. An info file without a Path line yields "?" as its path, which then shows up in
// the comparison.
std::vector<std::pair<std::string, Node>> ReadTrash(const std::string& trash) {
    std::vector<std::pair<std::string, Node>> items;
    for (const auto& info : NamesIn(trash + "/info")) {
        const std::string suffix = ".trashinfo";
        // The length test comes first so that the subtraction cannot wrap around. With the
        // ten-character suffix, "a.txt.trashinfo" passes and leaves "a.txt".
        if (info.size() <= suffix.size() || info.compare(info.size() - suffix.size(), suffix.size(), suffix)) continue;
        std::istringstream lines(SlurpFile(trash + "/info/" + info));
        std::string line, original = "?";
        while (std::getline(lines, line))
            if (line.rfind("Path=", 0) == 0) original = PercentDecode(line.substr(5));
        items.emplace_back(original, ReadTree(trash + "/files/" + info.substr(0, info.size() - suffix.size())));
    }
    return items;
}

// --- the comparison ---

std::string Escape(const std::string& text) {
    std::string result;
    // The bytes are taken as unsigned so that "%02x" prints two digits: the UTF-8 bytes of é
    // become \xc3\xa9. With a signed char the value would be widened to a negative number.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            result += hex;
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

// Both ends belong to the window. The default spans just second 0 of the epoch, so Listing without
// a run prints real stamps.
struct Window {
    time_t from = 0, to = 0;  // the run, a little widened
};

std::string TimeText(const Node& node, const Window& run) {
    // The model marks such a file with timeOfRun, while the disk gives a real stamp inside the
    // window. Both become the same text, so the comparison does not depend on the exact second of
    // a write.
    if (node.timeOfRun || (node.mtime.tv_sec >= run.from && node.mtime.tv_sec <= run.to)) return "time-of-run";
    tm utc{};
    gmtime_r(&node.mtime.tv_sec, &utc);
    char text[64];
    // Printed in UTC with all nine digits of the nanoseconds, so a copy that loses part of a
    // second differs from one that keeps it.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, node.mtime.tv_nsec);
    return text;
}

void ListInto(const Node& dir, const std::string& prefix, const Window& run, std::vector<std::string>& lines) {
    // Permission bits are left out of the listing under Wine, on the model's side as well as the
    // product's.
    const bool modes = !Wine();
    for (const auto& [name, node] : dir.children) {
        const std::string shown = prefix + Escape(name);
        char mode[16];
        std::snprintf(mode, sizeof mode, " %04o", node.mode);
        if (node.kind == Node::Dir) {
            lines.push_back(shown + "/");
            ListInto(node, shown + "/", run, lines);
        } else if (node.kind == Node::Link) {
            lines.push_back(shown + " -> " + Escape(node.link));
        } else if (node.kind == Node::Fifo) {
            lines.push_back(shown + " fifo " + TimeText(node, run) + (modes ? mode : ""));
        } else {
            lines.push_back(shown + " " + std::to_string(node.content.size()) + " " + ContentTag(node.content) + " " +
                            TimeText(node, run) + (modes ? mode : ""));
        }
    }
}

std::string Listing(const Node& world, const Window& run = {}) {
    std::vector<std::string> lines;
    ListInto(world, "", run, lines);
    std::string text;
    for (const auto& line : lines) text += "    " + line + "\n";
    return text;
}

// Wine writes messages in the ANSI code page: a run of characters beyond
// ASCII is compared as one mark.
std::string MessageText(const std::string& text) {
    if (!Wine()) return Escape(text);
    std::string result;
    for (unsigned char c : text) {
        // Under Wine, a character that the code page lacks can arrive as "?", so that counts as
        // part of a run too. "aéb" in UTF-8 and "a?b" both become "a~b". Facts passes the texts of
        // both sides through here, which makes them comparable.
        if (c >= 0x80 || c == '?') {
            if (result.empty() || result.back() != '~') result += '~';
        } else {
            result += static_cast<char>(c);
        }
    }
    return Escape(result);
}

// Everything compared, one line each, sorted.
std::vector<std::string> Facts(const Expected& e, const Window& run, int exitCode) {
    std::vector<std::string> facts;
    std::vector<std::string> lines;
    ListInto(e.world, "tree ", run, lines);
    facts.insert(facts.end(), lines.begin(), lines.end());
    for (const auto& [path, node] : e.trash) {
        // ListInto prints children, not the node it is given, so the trashed entry is hung under
        // an empty name. A trashed directory holding a.txt then starts "/ | /a.txt", and the whole
        // entry stays one fact tied to its original path.
        Node holder;
        holder.children[""] = node;
        std::vector<std::string> inside;
        ListInto(holder, "", run, inside);
        std::string joined;
        for (const auto& line : inside) joined += (joined.empty() ? "" : " | ") + line;
        facts.push_back("trash " + Escape(path) + " = " + joined);
    }
    char totals[160];
    std::snprintf(totals, sizeof totals, "totals: transferred %lld of %lld, kB %lld, errors %lld", e.transferred,
                  e.seen, e.kilobytes, e.errors);
    // Without a totals line the numbers are not compared, just its absence.
    facts.push_back(e.totalsShown ? totals : "totals: none");
    for (const auto& message : e.messages) facts.push_back("message " + MessageText(message));
    // The exit code is a parameter because Observe does not fill Expected::exitCode; CheckCase
    // passes that of the run for the product and that of the model for the model.
    facts.push_back("exit code " + std::to_string(exitCode));
    std::sort(facts.begin(), facts.end());
    return facts;
}

// Both lists must be sorted, as Facts leaves them. Repeated lines count: a warning expected twice
// but printed once gives one "model" line. An empty result means full agreement.
std::string Diff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string text;
    for (const auto& line : missing) text += "  - model:   " + line + "\n";
    for (const auto& line : extra) text += "  + product: " + line + "\n";
    return text;
}

// --- one run of the binary ---

using RunOutput = zunda_test::RunOutcome;

std::string Join(const std::string& base, const Path& path) {
    std::string text = base;
    // An empty base gets no leading slash, so {"s", "sub"} gives "s/sub" for relative jobs and
    // "/base/s/sub" below "/base".
    for (const auto& name : path) text += (text.empty() ? "" : "/") + name;
    return text;
}

std::vector<std::string> Arguments(const Case& c, const std::string& base) {
    const std::string root = c.relative ? "" : base;
    std::string source = zunda_test::ShownPath(Join(root, c.sourceDir));
    if (!c.mask.empty()) source += (Wine() ? "\\" : "/") + c.mask;
    std::vector<std::string> args = {source, zunda_test::ShownPath(Join(root, c.targetDir))};
    const std::string marker = Wine() ? "/" : "-";
    // The marker goes on the first half alone, and an odd count puts the extra code in the second:
    // three codes "abc" become "-a" and "bc".
    if (c.splitOptions) {
        const std::size_t half = c.options.size() / 2;
        args.push_back(marker + c.options.substr(0, half));
        args.push_back(c.options.substr(half));
    } else if (!c.options.empty()) {
        args.push_back(marker + c.options);
    }
    return args;
}

RunOutput Spawn(const std::string& binary, const std::vector<std::string>& args, const std::string& base,
                const std::string& input) {
    zunda_test::RunRequest request;
    request.binary = binary;
    request.args = args;
    // The trash is expected below home/share, where Observe reads it; the two paths have to change
    // together.
    request.env = zunda_test::RunEnvironment(base + "/home", base + "/home/share", TimeZone());
    // Relative source and target arguments from Arguments resolve against this directory.
    request.workingDir = base;
    request.input = input;
    request.outPath = base + "/out";
    request.errPath = base + "/err";
    request.timeout = std::chrono::seconds(Wine() ? 240 : 120);
    request.poll = std::chrono::milliseconds(10);
    return zunda_test::RunBinary(request);
}

// The product's side of the comparison, read from the disk and the output.
Expected Observe(const std::string& base, const RunOutput& run) {
    Expected seen;
    for (const char* side : {"s", "t"}) {
        struct stat st {};
        // A side that is gone is left out altogether. Calling ReadTree on it would return an empty
        // directory and hide the loss.
        if (lstat((base + "/" + side).c_str(), &st) == 0) seen.world.children[side] = ReadTree(base + "/" + side);
    }
    seen.trash = ReadTrash(base + "/home/share/Trash");
    const std::string& out = run.out;
    const auto totals = out.find("TRANSFERED FILES ");
    seen.totalsShown = totals != std::string::npos;
    if (seen.totalsShown)
        std::sscanf(out.c_str() + totals, "TRANSFERED FILES %lld OF %lld,  TRANSFERED SIZE kB %lld,  ERRORS %lld",
                    &seen.transferred, &seen.seen, &seen.kilobytes, &seen.errors);
    struct Frame {
        const char* begin;
        const char* end;
    };
    // A warning ends with its line, an error at the prompt that follows it, so an error text may
    // span several lines. If the end is not found, the rest of the output is taken.
    for (const Frame frame : {Frame{"\r\n** WARNING ** ", "\r\n"}, Frame{"\r\n** ERROR ** ", " >- Enter or Q to quit -> "}}) {
        // The search resumes one character on, not after the closing text, because the line break
        // that ends one warning may also be the one that opens the next.
        for (auto at = out.find(frame.begin); at != std::string::npos; at = out.find(frame.begin, at + 1)) {
            const auto from = at + std::strlen(frame.begin);
            const auto to = out.find(frame.end, from);
            seen.messages.push_back(out.substr(from, to == std::string::npos ? std::string::npos : to - from));
        }
    }
    return seen;
}

// The stamp of a dated target directory, as the header shows it.
std::string HeaderStamp(const std::string& out) {
    const auto arrow = out.find(" ==> ");
    if (arrow == std::string::npos) return "";
    const auto end = out.find("\r\n", arrow);
    const std::string target = out.substr(arrow, end == std::string::npos ? std::string::npos : end - arrow);
    // The last pair of brackets is used, so brackets earlier in the path do no harm:
    // "/x[1]/t[2000-01-01]" gives "2000-01-01". Without a pair the answer is empty and CheckCase
    // tries every second of the run.
    const auto open = target.rfind('['), close = target.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return target.substr(open + 1, close - open - 1);
}

// The console text, one line a line, indented.
std::string OutputText(const std::string& out) {
    std::string text;
    for (char c : out) {
        if (c == '\r') continue;
        text += c == '\n' ? std::string("\n    ") : Escape(std::string(1, c));
    }
    return text;
}

std::string CommandLine(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += " '" + Escape(arg) + "'";
    return text;
}

// Wine lists a directory sorted by the upper-case forms of the names' UTF-16
// units (enough here: the names hold ASCII and Latin-1 letters, and CJK).
std::u32string WineOrderKey(const std::string& name) {
    std::u32string key;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const int length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        // Keeps the payload bits of the lead byte. For é, bytes c3 a9, the mask is 0x1f and leaves
        // 3; the next byte adds six bits, giving 0xe9, which the step below turns into 0xc9, É.
        char32_t unit = length == 1 ? c : c & (0x7f >> length);
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < name.size(); ++k)
            unit = (unit << 6) | (static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]) & 0x3f);
        i += static_cast<std::size_t>(length);
        // 0xf7 is the division sign and has no capital; 0xff stays as it is because its capital
        // does not lie 0x20 below.
        if ((unit >= 'a' && unit <= 'z') || (unit >= 0xe0 && unit <= 0xfe && unit != 0xf7)) unit -= 0x20;
        key.push_back(unit);
    }
    return key;
}

// Runs one case; an empty answer when product and model agree, else the report.
std::string CheckCase(const Case& c, const std::string& binary) {
    std::string error;
    const std::string base = zunda_test::MakeTempDir("zunda-model", error);
    if (base.empty()) return error;
    // The destructor removes the directory on every later return, early errors included. Any
    // non-empty ZUNDA_KEEP_TMP keeps it for inspection.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            if (Env("ZUNDA_KEEP_TMP").empty()) RemoveTree(path);
        }
    } cleanup{base};

    for (const auto& [name, node] : c.world.children)
        if (!WriteTree(base + "/" + name, node, error)) return error;
    mkdir((base + "/home").c_str(), 0755);
    mkdir((base + "/home/share").c_str(), 0755);
    // Report.txt goes beside the executable, so each case runs its own link.
    mkdir((base + "/bin").c_str(), 0755);
    const std::string ownBinary = base + "/bin/" + binary.substr(binary.rfind('/') + 1);
    // A hard link costs no copying but fails across file systems, for instance when the temporary
    // directory is on another one; then the binary is copied.
    if (link(binary.c_str(), ownBinary.c_str()) != 0 && !zunda_test::CopyExecutable(binary, ownBinary))
        return "cannot copy " + binary;
    std::string input = "/dev/null";
    if (c.answerNo) {
        input = base + "/in";
        std::string answers;
        for (int i = 0; i < 1000; ++i) answers += "n\n";
        WriteWhole(input, answers);
    }

    // The order is recorded on both sides of the run, since a job that adds or deletes entries can
    // change what a directory listing yields. The model asks for pass 1 to get the first record
    // and for another pass to get the second.
    Orders before, after;
    RecordOrders(base + "/s", before);
    RecordOrders(base + "/t", before);
    const std::vector<std::string> args = Arguments(c, base);
    const RunOutput run = Spawn(ownBinary, args, base, input);
    RecordOrders(base + "/s", after);
    RecordOrders(base + "/t", after);

    const Window window{run.started - 3, run.ended + 3};
    Expected observed = Observe(base, run);
    const auto actual = Facts(observed, window, run.exitCode);

    // The job's clock second lies between the start and the end of the run.
    ModelEnv env;
    env.base = base;
    env.windows = Wine();
    env.order = [&](const std::string& path, int pass) {
        const Orders& orders = pass == 1 ? before : after;
        const auto it = orders.find(path);
        std::vector<std::string> names = it == orders.end() ? std::vector<std::string>{} : it->second;
        if (Wine()) {
            // Names with equal keys, such as "A" and "a", keep their recorded order because the
            // sort is stable.
            std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                return WineOrderKey(a) < WineOrderKey(b);
            });
        }
        return names;
    };
    const Settings settings = ParseOptions(c.options);
    const std::string headerStamp = settings.datedDir ? HeaderStamp(run.out) : "";
    std::string bestDiff;
    // The job's own clock second is unknown, so the model is run for each candidate: a run from
    // second 100 to 102 is tried with 100, 101 and 102, and one match is enough. The max keeps one
    // candidate if the clock was set back during the run.
    for (time_t second = run.started; second <= std::max(run.started, run.ended); ++second) {
        if (!headerStamp.empty() && LocalStamp(second, settings.stampKind == '4') != headerStamp) continue;
        env.runTime = second;
        const Expected modelled = RunModel(c, env);
        const std::string diff = Diff(Facts(modelled, window, modelled.exitCode), actual);
        // A failure of the run itself fails the case even when all facts agree.
        if (diff.empty() && run.failure.empty()) return "";
        // The shortest difference is kept for the report, as the candidate nearest to what
        // happened.
        if (bestDiff.empty() || diff.size() < bestDiff.size()) bestDiff = diff;
    }

    std::ostringstream report;
    const std::string name = c.name.empty() ? "seed " + std::to_string(c.seed) : c.name;
    report << "case " << name << ": codes \"" << c.options << "\"" << (c.answerNo ? ", every answer n" : "") << "\n"
           << "  run:" << CommandLine(args) << (c.relative ? "  (in the case directory)" : "") << "\n";
    if (!run.failure.empty()) report << "  " << run.failure << "\n";
    report << "  trees before the run (below " << base << "):\n" << Listing(c.world);
    report << "  differences:\n" << (bestDiff.empty() ? "  (none; no candidate for the run's clock)\n" : bestDiff);
    report << "  output:\n    " << OutputText(run.out) << "\n";
    if (c.name.empty()) {
        // Repeats one generated case by making its seed the first and the count 1. The arguments
        // in /proc/self/cmdline are separated by zero bytes, so c_str() cuts the text to the path
        // of this test program.
        report << "  again: ZUNDA_MODEL_SEED=" << c.seed << " ZUNDA_MODEL_CASES=1 ZUNDA_BINARY=" << binary
               << (Wine() ? " ZUNDA_WINE=1 WINEPREFIX=" + Env("WINEPREFIX") : "") << " "
               << SlurpFile("/proc/self/cmdline").c_str()
               << " --gtest_filter=Model.RandomCases\n";
    }
    return report.str();
}

// Runs the cases on a pool of workers and reports every disagreement.
void CheckAll(const std::vector<Case>& cases) {
    const std::string binary = BinaryUnderTest();
    ASSERT_FALSE(binary.empty()) << "ZUNDA_BINARY names the binary under test (ctest sets it)";
    ASSERT_EQ(access(binary.c_str(), R_OK), 0) << "binary under test not found: " << binary;
    // One slot per case, allocated before the workers start: each writes to different elements, so
    // no lock is needed.
    std::vector<std::string> reports(cases.size());
    std::atomic<std::size_t> next{0};
    const long jobs = std::max(1L, EnvNumber("ZUNDA_MODEL_JOBS", 8));
    std::vector<std::thread> workers;
    for (long w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
            // The atomic counter hands each index to one worker; a worker stops at the first index
            // past the end.
            for (std::size_t i; (i = next++) < cases.size();) reports[i] = CheckCase(cases[i], binary);
        });
    }
    for (auto& worker : workers) worker.join();
    // Failures are raised after the join, from the calling thread, so they appear in case order
    // whichever worker finished first.
    for (const auto& report : reports)
        if (!report.empty()) ADD_FAILURE() << report;
}

TEST(Model, RandomCases) {
    UseTimeZone();
    const long first = EnvNumber("ZUNDA_MODEL_SEED", 1000);
    const long count = EnvNumber("ZUNDA_MODEL_CASES", Wine() ? 20 : 500);
    std::vector<Case> cases;
    // Case i has seed first + i, so the native defaults cover seeds 1000 to 1499, and a single
    // seed can be run again by itself.
    for (long i = 0; i < count; ++i) cases.push_back(GenerateCase(static_cast<std::uint64_t>(first + i), Wine()));
    CheckAll(cases);
}

// Cases that once set product and model apart, kept by name.
TEST(Model, Regressions) {
    UseTimeZone();
    const time_t y2000 = 946728000;  // 2000-01-01 12:00:00 UTC
    std::vector<Case> cases;
    {
        // A directory has no file age: the source file is new to the target
        // and cannot be written over the directory of its name.
        Case c;
        // The name stands in for the seed in the report and suppresses the "again" line, which
        // works for generated cases alone.
        c.name = "target directory in the place of a file";
        c.options = "u";
        c.world.children["s"] = MakeDir({{"a.txt", MakeFile("new", y2000)}});
        c.world.children["t"] = MakeDir({{"a.txt", MakeDir()}});
        cases.push_back(c);
    }
    CheckAll(cases);
}

}  // namespace
}  // namespace zunda_model

/*
 * Gives scenario tests a fixture that builds a file tree in a temporary directory, runs the zunda
 * binary on it and reads back what the run left. SetUp must come first: it fixes the binary, the
 * tree root, the home and the working directory that the other methods rely on. Helpers taking a
 * relative path pass it through Abs, so they act below the tree root unless given an absolute
 * path. Run combines the current binary, working directory and environment overrides into one
 * request, so changes to these affect later runs only. Helper failures are mostly recorded as
 * non-fatal test failures, and the test body continues.
 */
#include "scenario/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/calendar.h"

namespace zunda_test {
namespace {

// Generous: a run pauses 600 ms at its end, Wine adds its start-up, and a
// sanitizer build is slow. A run that waits on a prompt is killed.
constexpr auto kRunTimeout = std::chrono::seconds(120);

// The parent of a path by text alone: "/a/b" gives "/a", "/zunda" gives "/", and a name without a
// slash gives ".".
std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void MakeDirs(const std::string& path) {
    // Starting at 1 skips the leading slash, which would otherwise yield an empty first part.
    // "/a/b" makes "/a" at pos 2, then "/a/b" at the end of the string.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            // EEXIST is expected, since parents are often there already.
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                ADD_FAILURE() << "mkdir " << part << ": " << std::strerror(errno);
        }
    }
}

// Appends the entries in directory order, each directory before its contents; Listing() sorts the
// result. The prefix carries the path relative to the start, so the temporary directory's name
// stays out of the lines.
void ListInto(const std::string& dir, const std::string& prefix, std::vector<std::string>& lines) {
    for (const auto& name : NamesIn(dir)) {
        const std::string path = dir + "/" + name;
        const std::string shown = prefix + name;
        struct stat st;
        // lstat makes a link show as a link, so the recursion never follows one out of the tree or
        // into a loop.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            lines.push_back(shown + "/");
            ListInto(path, shown + "/", lines);
        } else if (S_ISREG(st.st_mode)) {
            lines.push_back(shown + " " + std::to_string(st.st_size) + " " + ContentTag(SlurpFile(path)) +
                            " " + TwoSecondUtc(st.st_mtim.tv_sec));
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t n = readlink(path.c_str(), &target[0], target.size());
            // readlink adds no terminator; its return value is the only length. A failed call
            // leaves an empty target.
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            lines.push_back(shown + " -> " + target);
        } else {
            lines.push_back(shown + " ?");
        }
    }
}

}  // namespace

timespec At(int year, int month, int day, int hour, int minute, int second, long nanoseconds) {
    timespec result{};
    result.tv_sec = UtcSeconds(year, month, day, hour, minute, second);
    result.tv_nsec = nanoseconds;
    return result;
}

std::string TwoSecondUtc(time_t seconds) {
    // Rounds down to an even second, also before 1970, where % gives a negative remainder: 5
    // becomes 4, and -3 has remainder -1, adjusted to 1, giving -4.
    seconds -= ((seconds % 2) + 2) % 2;
    tm parts;
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    // A xorshift generator stays at zero once there, so the non-zero constant is what lets the
    // default seed 0 give varied bytes.
    std::uint32_t state = 2463534242u ^ seed;
    for (auto& c : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return data;
}

std::ostream& operator<<(std::ostream& out, const RunResult& run) {
    out << "exit code " << run.exitCode;
    if (!run.err.empty()) out << ", standard error:\n" << run.err;
    return out;
}

bool ScenarioTest::Wine() { return UnderWine(); }

void ScenarioTest::SetUp() {
    binary_ = BinaryUnderTest();
    // A failed ASSERT leaves SetUp at once, with base_ still empty; TearDown relies on that.
    ASSERT_FALSE(binary_.empty()) << "ZUNDA_BINARY names the binary under test (ctest sets it)";
    ASSERT_EQ(access(binary_.c_str(), R_OK), 0) << "binary under test not found: " << binary_;

    std::string error;
    base_ = MakeTempDir("zunda-scenario", error);
    ASSERT_FALSE(base_.empty()) << error;

    // The tree, the home and the run files are siblings, so a listing of the tree shows neither
    // the home nor captured output.
    root_ = base_ + "/t";
    home_ = base_ + "/home";
    MakeDirs(root_);
    MakeDirs(home_ + "/.local/share");
    MakeDirs(base_ + "/io");
    workingDir_ = root_;
}

void ScenarioTest::TearDown() {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no
    // directory to remove.
    if (base_.empty()) return;
    if (!Env("ZUNDA_KEEP_TMP").empty()) {
        std::printf("kept %s\n", base_.c_str());
        return;
    }
    RemoveTree(base_);
}

std::string ScenarioTest::P(const std::string& path) const { return ShownPath(path); }

std::string ScenarioTest::Opt(const std::string& text) const { return std::string(1, Marker()) + text; }

std::string ScenarioTest::ExeDir() const { return P(DirName(binary_)); }

std::string ScenarioTest::BinaryDir() const { return DirName(binary_); }

void ScenarioTest::UseOwnBinaryCopy() {
    MakeDirs(base_ + "/bin");
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    const std::string copy = base_ + "/bin/" + binary_.substr(binary_.rfind('/') + 1);
    ASSERT_TRUE(CopyExecutable(binary_, copy)) << "copy of " << binary_;
    // ExeDir() and BinaryDir() derive from binary_, so from here they name the copy's directory
    // too.
    binary_ = copy;
}

RunResult ScenarioTest::Run(const std::vector<std::string>& args, const std::string& stdinText) {
    RunResult result;
    RunRequest request;
    // The counter gives each run its own files: the first uses run1.in, run1.out and run1.err, so
    // a later run leaves earlier output in place.
    const std::string io = base_ + "/io/run" + std::to_string(++runs_);
    if (!stdinText.empty()) {
        request.input = io + ".in";
        if (!WriteWhole(request.input, stdinText)) {
            ADD_FAILURE() << "cannot write " << request.input;
            // The binary isn't started here, so the caller sees the initial exit code -1.
            return result;
        }
    }
    request.outPath = io + ".out";
    request.errPath = io + ".err";
    request.binary = binary_;
    request.args = args;
    request.workingDir = workingDir_;
    request.timeout = kRunTimeout;
    request.env = RunEnv();

    const RunOutcome run = RunBinary(request);
    if (!run.failure.empty()) ADD_FAILURE() << run.failure;
    result.exitCode = run.exitCode;
    result.out = run.out;
    result.err = run.err;
    return result;
}

std::map<std::string, std::string> ScenarioTest::RunEnv() const {
    std::map<std::string, std::string> env = RunEnvironment(home_, home_ + "/.local/share", "UTC");
    // An override without a value removes the name, while one holding an empty string keeps it
    // defined but empty.
    for (const auto& [name, value] : envOverrides_) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    return env;
}

std::string ScenarioTest::Abs(const std::string& rel) const {
    if (!rel.empty() && rel[0] == '/') return rel;
    // An empty name gives the root itself, without a trailing slash.
    return rel.empty() ? root_ : root_ + "/" + rel;
}

void ScenarioTest::MakeDir(const std::string& rel) { MakeDirs(Abs(rel)); }

void ScenarioTest::MakeFile(const std::string& rel, const std::string& content, std::optional<timespec> mtime) {
    const std::string path = Abs(rel);
    MakeDirs(DirName(path));
    if (!WriteWhole(path, content)) ADD_FAILURE() << "cannot write " << path;
    // Must follow the write, which would itself update the time.
    if (mtime) SetMTime(rel, *mtime);
}

void ScenarioTest::MakeLink(const std::string& rel, const std::string& target) {
    const std::string path = Abs(rel);
    MakeDirs(DirName(path));
    if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path << ": " << std::strerror(errno);
}

void ScenarioTest::SetMTime(const std::string& rel, timespec mtime) {
    // Sets access and modification time alike; for a link, the link's own times change, not its
    // target's.
    const timespec times[2] = {mtime, mtime};
    if (utimensat(AT_FDCWD, Abs(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ADD_FAILURE() << "utimensat " << Abs(rel) << ": " << std::strerror(errno);
}

void ScenarioTest::SetMode(const std::string& rel, mode_t mode) {
    if (chmod(Abs(rel).c_str(), mode) != 0) ADD_FAILURE() << "chmod " << Abs(rel) << ": " << std::strerror(errno);
}

timespec ScenarioTest::MTime(const std::string& rel) const {
    struct stat st {};
    // The failure is non-fatal, so the zeroed struct makes the returned time 0 rather than
    // indeterminate.
    if (lstat(Abs(rel).c_str(), &st) != 0) ADD_FAILURE() << "no file " << Abs(rel);
    return st.st_mtim;
}

mode_t ScenarioTest::Mode(const std::string& rel) const {
    struct stat st {};
    if (lstat(Abs(rel).c_str(), &st) != 0) ADD_FAILURE() << "no file " << Abs(rel);
    // Drops the file type but keeps set-user-ID, set-group-ID and sticky bits beside the nine
    // permission bits.
    return st.st_mode & 07777;
}

bool ScenarioTest::Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Abs(rel).c_str(), &st) == 0;
}

std::string ScenarioTest::ReadFile(const std::string& rel) const { return SlurpFile(Abs(rel)); }

std::string ScenarioTest::Listing(const std::string& rel) const {
    std::vector<std::string> lines;
    ListInto(Abs(rel), "", lines);
    // Compares whole lines bytewise, making the text independent of directory order. "a/" precedes
    // "a/b", but "a.txt" precedes both because '.' sorts before '/'.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The expected text varies by build in two ways: separator and option marker are substituted, and
// three extra lines appear only for the native binary. The closing prompt stays outside Lines()
// because no CR LF follows it.
std::string ScenarioTest::UsageAfterBanner() const {
    const std::string s = Sep();
    const std::string m(1, Marker());
    return Lines({
               "use: ZUNDA SourceDir[" + s + "Mask] TargetDir [" + m + "mode+options]",
               "  MODE Options:             u=update: Add new files + Refresh (=default backup)",
               "  r=refresh existing only   a=add new files only ",
               "  c=copy all files          d=update all to Target" + s + "[NowDateTime]" + s + "     (d4=date)",
               "  m=mirror source to target k=copy all to Target" + s + "file@NowDateTime.ext (k4=date)",
               std::string(29, ' '),
               "  OPTIONS:                  s=recurse subdirectories",
               "  b=bidirectional sync <>   f=copy folders only (no files)",
               "  h=copy hidden/system/read v=keep old versions of file@bak@fDateTime (v4=date)",
               "  p=prompt y-n each file    i=keep old versions " + s + "@bak@" + s + "[NowDateTime]" + s +
                   " (i4=date)",
               "  w=wait to press Enter     l=exclude source subdirs not existing on Target",
               "  o=only test - no copy     y=ask before execute command line",
               "  e=save (error) report.txt q=quiet mode (less prompts, no listing)",
               "  z=don't use Recycle Bin",
               "",
               "or : ZUNDA " + m + "commandList.lst",
               "     Sample line of *.lst:  SourceDir[" + s + "Mask] > TargetDir [" + m + "mode+options]",
           }) +
           (Wine() ? ""
                   : Lines({
                         "  -h --help --version; no colours with NO_COLOR set or TERM=dumb",
                         "  a list named without a folder: beside zunda, then in ~/.config/zunda/",
                         "  report.txt: beside zunda when writable there, else ~/.local/state/zunda/",
                     })) +
           "\r\n\r\nwait >- press Enter or Ctrl-C -> ";
}

std::vector<std::string> ScenarioTest::DirectoryNames(const std::string& rel) const { return NamesIn(Abs(rel)); }

}  // namespace zunda_test

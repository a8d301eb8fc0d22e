#include "scenario/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zunda_test {
namespace {

// Generous: a run pauses 600 ms at its end, Wine adds its start-up, and a
// sanitizer build is slow. A run that waits on a prompt is killed.
constexpr auto kRunTimeout = std::chrono::seconds(120);

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string SlurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool WriteWhole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

void MakeDirs(const std::string& path) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                ADD_FAILURE() << "mkdir " << part << ": " << std::strerror(errno);
        }
    }
}

// Removes a tree that a test may have left read-only, never following links.
void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
            for (const auto& name : names) RemoveTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::uint64_t Fnv1a(const std::string& data) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : data) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string TwoSecondUtc(time_t seconds) {
    seconds -= ((seconds % 2) + 2) % 2;
    tm parts;
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void ListInto(const std::string& dir, const std::string& prefix, std::vector<std::string>& lines) {
    DIR* handle = opendir(dir.c_str());
    if (!handle) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(handle);
    for (const auto& name : names) {
        const std::string path = dir + "/" + name;
        const std::string shown = prefix + name;
        struct stat st;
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
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            lines.push_back(shown + " -> " + target);
        } else {
            lines.push_back(shown + " ?");
        }
    }
}

}  // namespace

timespec At(int year, int month, int day, int hour, int minute, int second, long nanoseconds) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    timespec result{};
    result.tv_sec = timegm(&parts);
    result.tv_nsec = nanoseconds;
    return result;
}

std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::uint32_t state = 2463534242u ^ seed;
    for (auto& c : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return data;
}

std::string ContentTag(const std::string& content) {
    const bool printable = content.size() <= 40 && std::all_of(content.begin(), content.end(), [](char c) {
                               return c >= 0x20 && c < 0x7f && c != '"';
                           });
    if (printable) return "\"" + content + "\"";
    char text[24];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(Fnv1a(content)));
    return text;
}

std::ostream& operator<<(std::ostream& out, const RunResult& run) {
    out << "exit code " << run.exitCode;
    if (!run.err.empty()) out << ", standard error:\n" << run.err;
    return out;
}

bool ScenarioTest::Wine() { return Env("ZUNDA_WINE") == "1"; }

void ScenarioTest::SetUp() {
    const std::string binary = Env("ZUNDA_BINARY");
    ASSERT_FALSE(binary.empty()) << "ZUNDA_BINARY names the binary under test (ctest sets it)";
    binary_ = RealPath(binary);
    ASSERT_EQ(access(binary_.c_str(), R_OK), 0) << "binary under test not found: " << binary_;

    std::string tmp = Env("TMPDIR");
    if (tmp.empty() || tmp.find('.') != std::string::npos) tmp = "/tmp";
    std::string templ = RealPath(tmp) + "/zunda-scenario-XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr) << "mkdtemp under " << tmp << ": " << std::strerror(errno);
    base_ = templ;
    ASSERT_EQ(base_.find('.'), std::string::npos) << "temporary directory with a dot: " << base_;

    root_ = base_ + "/t";
    home_ = base_ + "/home";
    MakeDirs(root_);
    MakeDirs(home_ + "/.local/share");
    MakeDirs(base_ + "/io");
    workingDir_ = root_;
}

void ScenarioTest::TearDown() {
    if (base_.empty()) return;
    if (!Env("ZUNDA_KEEP_TMP").empty()) {
        std::printf("kept %s\n", base_.c_str());
        return;
    }
    RemoveTree(base_);
}

std::string ScenarioTest::P(const std::string& path) const {
    if (!Wine()) return path;
    std::string result = path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return !path.empty() && path[0] == '/' ? "Z:" + result : result;
}

std::string ScenarioTest::Opt(const std::string& text) const { return std::string(1, Marker()) + text; }

std::string ScenarioTest::ExeDir() const { return P(DirName(binary_)); }

std::string ScenarioTest::BinaryDir() const { return DirName(binary_); }

void ScenarioTest::UseOwnBinaryCopy() {
    MakeDirs(base_ + "/bin");
    const std::string copy = base_ + "/bin/" + binary_.substr(binary_.rfind('/') + 1);
    ASSERT_TRUE(WriteWhole(copy, SlurpFile(binary_))) << "copy of " << binary_;
    chmod(copy.c_str(), 0755);
    binary_ = copy;
}

RunResult ScenarioTest::Run(const std::vector<std::string>& args, const std::string& stdinText) {
    RunResult result;
    const std::string io = base_ + "/io/run" + std::to_string(++runs_);
    std::string input = "/dev/null";
    if (!stdinText.empty()) {
        input = io + ".in";
        if (!WriteWhole(input, stdinText)) {
            ADD_FAILURE() << "cannot write " << input;
            return result;
        }
    }
    const std::string outPath = io + ".out", errPath = io + ".err";

    std::vector<std::string> argv;
    if (Wine()) argv.push_back("wine");
    argv.push_back(binary_);
    argv.insert(argv.end(), args.begin(), args.end());

    std::map<std::string, std::string> env = {
        {"PATH", Env("PATH").empty() ? "/usr/bin:/bin" : Env("PATH")},
        {"HOME", home_},
        {"XDG_DATA_HOME", home_ + "/.local/share"},
        {"TZ", "UTC"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (!Env(name).empty()) env[name] = Env(name);
    if (Wine()) {
        // One prefix and one wineserver for the whole run (tools/test.sh).
        env["WINEPREFIX"] = Env("WINEPREFIX").empty() ? Env("HOME") + "/.wine" : Env("WINEPREFIX");
        env["WINEDEBUG"] = "-all";
        for (const char* name : {"WINEARCH", "WINEDLLOVERRIDES", "WINESERVER", "WINELOADER"})
            if (!Env(name).empty()) env[name] = Env(name);
    }
    for (const auto& [name, value] : envOverrides_) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }

    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> argvPtr, envPtr;
    for (auto& a : argv) argvPtr.push_back(&a[0]);
    argvPtr.push_back(nullptr);
    for (auto& e : envText) envPtr.push_back(&e[0]);
    envPtr.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, workingDir_.c_str());

    pid_t pid = 0;
    const int spawned = Wine() ? posix_spawnp(&pid, argvPtr[0], &actions, nullptr, argvPtr.data(), envPtr.data())
                               : posix_spawn(&pid, argvPtr[0], &actions, nullptr, argvPtr.data(), envPtr.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "run did not end within " << kRunTimeout.count() << " s (waiting for input?)";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = -WTERMSIG(status);
    result.out = SlurpFile(outPath);
    result.err = SlurpFile(errPath);
    return result;
}

std::string ScenarioTest::Abs(const std::string& rel) const {
    if (!rel.empty() && rel[0] == '/') return rel;
    return rel.empty() ? root_ : root_ + "/" + rel;
}

void ScenarioTest::MakeDir(const std::string& rel) { MakeDirs(Abs(rel)); }

void ScenarioTest::MakeFile(const std::string& rel, const std::string& content, std::optional<timespec> mtime) {
    const std::string path = Abs(rel);
    MakeDirs(DirName(path));
    if (!WriteWhole(path, content)) ADD_FAILURE() << "cannot write " << path;
    if (mtime) SetMTime(rel, *mtime);
}

void ScenarioTest::MakeLink(const std::string& rel, const std::string& target) {
    const std::string path = Abs(rel);
    MakeDirs(DirName(path));
    if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path << ": " << std::strerror(errno);
}

void ScenarioTest::SetMTime(const std::string& rel, timespec mtime) {
    const timespec times[2] = {mtime, mtime};
    if (utimensat(AT_FDCWD, Abs(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ADD_FAILURE() << "utimensat " << Abs(rel) << ": " << std::strerror(errno);
}

void ScenarioTest::SetMode(const std::string& rel, mode_t mode) {
    if (chmod(Abs(rel).c_str(), mode) != 0) ADD_FAILURE() << "chmod " << Abs(rel) << ": " << std::strerror(errno);
}

timespec ScenarioTest::MTime(const std::string& rel) const {
    struct stat st {};
    if (lstat(Abs(rel).c_str(), &st) != 0) ADD_FAILURE() << "no file " << Abs(rel);
    return st.st_mtim;
}

mode_t ScenarioTest::Mode(const std::string& rel) const {
    struct stat st {};
    if (lstat(Abs(rel).c_str(), &st) != 0) ADD_FAILURE() << "no file " << Abs(rel);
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
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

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
               "",
           }) +
           "\r\nwait >- press Enter or Ctrl-C -> ";
}

std::vector<std::string> ScenarioTest::DirectoryNames(const std::string& rel) const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(Abs(rel).c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

}  // namespace zunda_test

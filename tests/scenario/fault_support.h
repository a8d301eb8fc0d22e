// Runs of the binary that the fault tests steer from outside: as an
// unprivileged user when the tests run as root (so that permissions bite),
// with a pipe for the answers, and stopped or killed while they work.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scenario/job_fixture.h"

namespace zunda_test {

// A started run. Its output goes to a file that can be read while it runs.
struct Child {
    RunRequest request;
    StartedRun run;
    pid_t pid = -1;
    int input = -1;  // write end of its standard input, or -1

    std::string Out() const { return SlurpFile(request.outPath); }
    void Answer(const std::string& line) const {
        if (input >= 0 && ::write(input, line.data(), line.size()) < 0) ADD_FAILURE() << "answer not written";
    }
};

// A tmpfs (1 MiB unless told) mounted over a directory for the span of a
// test; root only.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path, const char* options = "size=1m") : path_(path) {
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Trees below a path longer than the system takes: made, read and removed
// through directory descriptors.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

inline std::vector<std::string> Components(const std::string& rel) {
    std::vector<std::string> parts;
    std::stringstream in(rel);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The directory rel below top, opened (and made first when asked).
inline int OpenDeep(const std::string& top, const std::string& rel, bool make) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& part : Components(rel)) {
        if (fd < 0) break;
        if (make) ::mkdirat(fd, part.c_str(), 0755);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

inline void WriteDeep(const std::string& top, const std::string& dir, const std::string& name, const std::string& content,
               timespec mtime) {
    Fd at{OpenDeep(top, dir, true)};
    const int fd = ::openat(at.fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const timespec times[2] = {mtime, mtime};
    ::futimens(fd, times);
    ::close(fd);
}

// The content of a file below top, or nothing when it is not there.
inline std::optional<std::string> ReadDeep(const std::string& top, const std::string& dir, const std::string& name) {
    Fd at{OpenDeep(top, dir, false)};
    Fd file{at.fd < 0 ? -1 : ::openat(at.fd, name.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    std::string content;
    char block[4096];
    for (ssize_t n; (n = ::read(file.fd, block, sizeof block)) > 0;) content.append(block, static_cast<std::size_t>(n));
    return content;
}

// Removes the named trees below top when the test ends, whatever their
// depth: rm walks them by descriptors, with a bounded number open.
struct DeepCleanup {
    std::string top;
    std::vector<std::string> names;
    ~DeepCleanup() {
        for (const auto& name : names) {
            RunRequest request;
            request.binary = "/bin/rm";
            request.wine = false;
            request.args = {"-rf", "--", top + "/" + name};
            request.env = ThisEnvironment();
            request.outPath = "/dev/null";
            RunBinary(request);
        }
    }
};

class FaultTest : public JobTest {
protected:
    // The directory that holds Root(), Home() and the run files.
    std::string Base() const { return Root().substr(0, Root().rfind('/')); }

    // Starts argv[0] with the rest; the binary under test when binary is true
    // (through wine for the Windows build). stdin: a pipe when answers will
    // be given, else /dev/null. Runs as kRunnerUid when asUser and root.
    Child Start(const std::vector<std::string>& args, bool asUser = false, bool pipeInput = false,
                bool binary = true) {
        Child child;
        RunRequest& request = child.request;
        const std::string io = Base() + "/io/fault" + std::to_string(++starts_);
        request.outPath = io + ".out";
        request.errPath = io + ".err";
        request.asRunner = asUser;
        request.pipeInput = pipeInput;
        request.workingDir = Root();
        request.env = RunEnv();
        request.poll = std::chrono::milliseconds(2);
        if (binary) {
            request.binary = StartedBinary(asUser);
            request.args = args;
        } else {
            request.wine = false;
            request.binary = args.at(0);
            request.args.assign(args.begin() + 1, args.end());
        }
        child.run = StartRun(request);
        if (!child.run.failure.empty()) ADD_FAILURE() << child.run.failure;
        child.pid = child.run.pid;
        child.input = child.run.input;
        return child;
    }

    // Waits for the end of a started run; kills it after the timeout.
    RunResult Finish(Child& child, std::chrono::seconds timeout = std::chrono::seconds(120)) {
        RunResult result;
        child.request.timeout = timeout;
        child.input = -1;
        if (child.run.pid <= 0) return result;
        const RunOutcome end = FinishRun(child.run, child.request);
        if (!end.failure.empty()) ADD_FAILURE() << end.failure;
        child.pid = -1;
        result.exitCode = end.exitCode;
        result.out = end.out;
        result.err = end.err;
        // A program started through wine by name; FinishRun notes the runs
        // of the binary under test itself.
        if (Wine() && !child.request.wine) NoteWineHiccup(result.err);
        return result;
    }

    // The binary a run starts: as the runner, a copy that the runner may
    // execute; else the binary of Run() (the test's own copy, if it made one).
    std::string StartedBinary(bool asUser) { return asUser && IsRoot() ? RunnerCopy() : Binary(); }

    // A whole run as the unprivileged user (as root) or as the caller.
    RunResult RunAsUser(const std::vector<std::string>& args) {
        Child child = Start(args, true);
        return Finish(child);
    }

    // A whole run under the shell's limits, as "ulimit -n 256".
    RunResult RunLimited(const std::string& limits, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", limits + " && exec \"$@\"", "sh"};
        if (Wine()) argv.push_back("wine");
        argv.push_back(BinaryUnderTest());
        argv.insert(argv.end(), args.begin(), args.end());
        Child child = Start(argv, false, false, false);
        return Finish(child);
    }

    // Waits until the predicate holds, at most the timeout; false if never.
    static bool WaitFor(const std::function<bool()>& ready,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(60000),
                        std::chrono::microseconds step = std::chrono::microseconds(200)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(step);
        }
        return true;
    }

    // Hands the whole test tree to the runner, as if the runner had made it.
    void GiveTreeToRunner() {
        if (!IsRoot()) return;
        ::chmod(Base().c_str(), 0755);
        Chown(Base(), kRunnerUid, kRunnerGid);
    }
    // Ownership of one entry (root only), links not followed.
    void SetOwner(const std::string& rel, uid_t uid, gid_t gid) {
        if (::lchown(Abs(rel).c_str(), uid, gid) != 0) ADD_FAILURE() << "lchown " << Abs(rel);
    }

    // Names in a directory, "." and ".." left out.
    std::set<std::string> Names(const std::string& rel) const {
        const std::vector<std::string> names = DirectoryNames(rel);
        return std::set<std::string>(names.begin(), names.end());
    }

    // Lines of the expected output: for each name of a directory in the order
    // the search yields it, the text that name gives.
    std::string ForEach(const std::string& rel, const std::function<std::string(const std::string&)>& text) const {
        std::string all;
        for (const auto& name : SearchOrder(rel)) all += text(name);
        return all;
    }

private:
    // The binary copied into the test's own tree, where the runner may
    // execute it whatever the permissions of the build tree.
    std::string RunnerCopy() {
        const std::string copy = Base() + "/runner/zunda";
        if (::access(copy.c_str(), X_OK) != 0) {
            ::mkdir((Base() + "/runner").c_str(), 0755);
            CopyExecutable(Binary(), copy);
        }
        return copy;
    }

    static void Chown(const std::string& path, uid_t uid, gid_t gid) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return;
        if (::lchown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "lchown " << path;
        if (!S_ISDIR(st.st_mode)) return;
        for (const auto& name : NamesIn(path)) Chown(path + "/" + name, uid, gid);
    }

    int starts_ = 0;
};

inline bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Runs watched while they copy: whether a copy is under way, what a killed
// run left beside the files, and the shape of a run's output.
class CopyWatchTest : public FaultTest {
protected:
    // Names in a directory other than the given ones: leftover copies.
    std::set<std::string> Extra(const std::string& rel, const std::set<std::string>& known) const {
        std::set<std::string> extra;
        for (const auto& name : Names(rel))
            if (!known.count(name)) extra.insert(name);
        return extra;
    }
    // The copy of name into rel by the run pid is under way: a new entry
    // carrying the name, or a file of rel that the run holds open without a
    // name yet, has grown beyond biggerThan bytes (so that it is that copy,
    // not one of smaller files, and the run has begun writing it).
    bool CopyBegun(const std::string& rel, const std::string& name, pid_t pid, std::size_t biggerThan,
                   const std::set<std::string>& ignored = {}) const {
        for (const auto& entry : Extra(rel, {name})) {
            if (entry.find(name) != std::string::npos && !ignored.count(entry) &&
                Size(rel + "/" + entry) > biggerThan) {
                return true;
            }
        }
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        const std::string unnamed = Abs(rel) + "/#";
        for (const auto& fd : NamesIn(fds)) {
            std::string target(4096, '\0');
            const ssize_t n = ::readlink((fds + "/" + fd).c_str(), &target[0], target.size());
            if (n <= 0) continue;
            target.resize(static_cast<std::size_t>(n));
            struct stat st;
            if (StartsWith(target, unnamed) && target.find(" (deleted)") != std::string::npos &&
                ::stat((fds + "/" + fd).c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > biggerThan) {
                return true;
            }
        }
        return false;
    }
    // What a killed run left beside the files: nothing, once the system has
    // cleared what the run held (Wine's server does it a moment after the
    // kill), but for a run killed in the few calls between naming a complete
    // copy and putting it in place. Such a copy is whole, and it is named as
    // a temporary file of its target, which no later run copies or removes.
    // Windows marks a temporary file to go with its handle in the call after
    // the one that makes it: a kill between the two leaves it empty, never
    // with data. Returns those empty ones.
    std::vector<std::string> ExpectNoPartialCopy(const std::string& rel,
                                                 const std::map<std::string, std::string>& complete) const {
        std::set<std::string> known;
        for (const auto& [name, content] : complete) known.insert(name);
        WaitFor([&] { return Extra(rel, known).empty(); }, std::chrono::milliseconds(5000),
                std::chrono::microseconds(10000));
        std::vector<std::string> empty;
        for (const auto& left : Extra(rel, known)) {
            if (EmptyTemporaryFile(rel, left)) {
                empty.push_back(left);
                continue;
            }
            bool whole = false;
            for (const auto& [name, content] : complete) {
                whole = whole || (StartsWith(left, (Wine() ? "~" : ".") + name + ".zunda-tmp-") &&
                                  ReadFile(rel + "/" + left) == content);
            }
            EXPECT_TRUE(whole) << left << " is a partial copy";
        }
        return empty;
    }
    bool EmptyTemporaryFile(const std::string& rel, const std::string& name) const {
        return Wine() && StartsWith(name, "~") && name.find(".zunda-tmp-") != std::string::npos &&
               Size(rel + "/" + name) == 0;
    }
    std::size_t Size(const std::string& rel) const {
        struct stat st;
        return ::stat(Abs(rel).c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }
    // Waits until the copy of name into rel is under way, or already done
    // (the new version of the given size is in place): true in the first case.
    // Entries there before the run started (another run's copy) are not its.
    bool WaitForCopy(const std::string& rel, const std::string& name, std::size_t size, pid_t pid,
                     std::size_t biggerThan = 0, const std::set<std::string>& ignored = {}) const {
        bool begun = false;
        const bool seen = WaitFor(
            [&] {
                begun = CopyBegun(rel, name, pid, biggerThan, ignored);
                return begun || Size(rel + "/" + name) == size;
            },
            std::chrono::milliseconds(60000), std::chrono::microseconds(20));
        EXPECT_TRUE(seen) << "the copy of " << name << " was never seen";
        return begun;
    }
    // A run's output: the header, the listing line, progress dots, and the
    // totals of one transferred file without errors.
    ::testing::AssertionResult OneCopyWithDots(const std::string& out, const std::string& head) {
        const std::string lead = "\r\nTRANSFERED FILES 1 OF 1,  TRANSFERED SIZE kB ";
        const std::string end = ",  ERRORS 0\r\n ";
        bool fits = StartsWith(out, head) && out.size() >= head.size() + lead.size() + end.size() &&
                    out.compare(out.size() - end.size(), end.size(), end) == 0;
        if (fits) {
            std::size_t at = head.size();
            while (at < out.size() && out[at] == '.') ++at;
            fits = out.compare(at, lead.size(), lead) == 0;
            const std::size_t digits = at + lead.size(), stop = out.size() - end.size();
            fits = fits && digits < stop &&
                   out.substr(digits, stop - digits).find_first_not_of("0123456789,") == std::string::npos;
        }
        if (fits) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "unexpected output:\n" << out;
    }
};

}  // namespace zunda_test

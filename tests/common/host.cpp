/*
 * Runs a program as a child process with a prepared environment, its streams tied to files and a
 * deadline, and hands back its output and exit code. A run passes through StartRun, which opens
 * the streams and forks, then FinishRun, which closes the input pipe, polls through WaitForExit
 * and reads the output files; RunBinary chains the two. Both halves need the same RunRequest,
 * since FinishRun takes the output paths and the timeout from it. Failures travel as text in the
 * returned structs. The state that outlives a run is the atomic count of Wine hiccups.
 */
#include "common/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zunda_test {

std::string Env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool UnderWine() { return Env("ZUNDA_WINE") == "1"; }

std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it is copied and then freed
    // here.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::string BinaryUnderTest() {
    const std::string binary = Env("ZUNDA_BINARY");
    return binary.empty() ? "" : RealPath(binary);
}

std::string ShownPath(const std::string& path) {
    if (!UnderWine()) return path;
    std::string result = path;
    std::replace(result.begin(), result.end(), '/', '\\');
    // Under Wine "/tmp/a" becomes "Z:\tmp\a", while a relative "a/b" becomes "a\b" and gets no
    // drive.
    return !path.empty() && path[0] == '/' ? "Z:" + result : result;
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

bool CopyExecutable(const std::string& from, const std::string& to) {
    // The stream creates a new file without execute bits, so the mode is set once the content is
    // written.
    return WriteWhole(to, SlurpFile(from)) && chmod(to.c_str(), 0755) == 0;
}

std::vector<std::string> NamesIn(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

std::string ContentTag(const std::string& content) {
    // Content of 40 bytes can still be quoted, 41 bytes are hashed, and empty content shows as a
    // bare pair of quotes. Bytes from 0x80 up fail whether char is signed or not: they are either
    // negative, so below 0x20, or above 0x7f.
    const bool printable = content.size() <= 40 && std::all_of(content.begin(), content.end(), [](char c) {
                               return c >= 0x20 && c < 0x7f && c != '"';
                           });
    if (printable) return "\"" + content + "\"";
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The bytes are taken as unsigned: a negative char would be sign-extended and flip the upper
    // bits of the hash too.
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::map<std::string, std::string> RunEnvironment(const std::string& home, const std::string& dataHome,
                                                  const std::string& zone) {
    // The map starts from nothing, so a variable of the test process reaches the run only when it
    // is named here.
    std::map<std::string, std::string> env = {
        {"PATH", Env("PATH", "/usr/bin:/bin")},
        {"HOME", home},
        {"XDG_DATA_HOME", dataHome},
        {"TZ", zone},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
    };
    // A variable that is unset or empty is left out altogether rather than passed on as an empty
    // value.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (!Env(name).empty()) env[name] = Env(name);
    if (UnderWine()) {
        // The fallback uses the HOME of the test process, not the home parameter: with the run's
        // own HOME, Wine would set up a new prefix there.
        env["WINEPREFIX"] = Env("WINEPREFIX", Env("HOME") + "/.wine");
        env["WINEDEBUG"] = "-all";
        // Wine finds its server below TMPDIR: without it each run would
        // start a short-lived server of its own in /tmp instead of using the
        // test run's persistent one, and a run that starts while such a
        // server ends has its connection reset.
        for (const char* name : {"WINEARCH", "WINEDLLOVERRIDES", "WINESERVER", "WINELOADER", "TMPDIR"})
            if (!Env(name).empty()) env[name] = Env(name);
    }
    return env;
}

std::vector<std::string> EnvironmentLines(const std::map<std::string, std::string>& env) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
    return lines;
}

ChildEnd WaitForExit(pid_t pid, std::chrono::seconds timeout, std::chrono::milliseconds poll) {
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // WNOHANG makes waitpid answer 0 while the child still runs. Asking before the deadline
        // check means a child that has already ended is reported as ended, even when the time is
        // up.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            end.failure = std::string("waitpid: ") + std::strerror(errno);
            return end;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This blocking wait collects the killed child, which would otherwise stay a zombie.
            // The status then gives exitCode -9, and waited becomes true, so the caller still
            // reads the partial output.
            waitpid(pid, &status, 0);
            end.failure = "run did not end within " + std::to_string(timeout.count()) + " s (waiting for input?)";
            break;
        }
        std::this_thread::sleep_for(poll);
    }
    end.waited = true;
    // An exit with status 3 gives 3; a death by signal 11 gives -11, so the two cannot be
    // confused.
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.exitCode = -WTERMSIG(status);
    return end;
}

bool IsRoot() { return geteuid() == 0; }

// execve does no PATH search, so it happens here, over the PATH of this process and not that of
// the run. A name found nowhere comes back unchanged.
std::string ProgramPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::stringstream path(Env("PATH", "/usr/bin:/bin"));
    std::string dir;
    while (std::getline(path, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

std::map<std::string, std::string> ThisEnvironment() {
    std::map<std::string, std::string> env;
    for (char** line = environ; *line != nullptr; ++line) {
        const std::string text = *line;
        // Only the first "=" separates: "A=b=c" gives the name "A" and the value "b=c".
        const std::size_t at = text.find('=');
        if (at != std::string::npos) env[text.substr(0, at)] = text.substr(at + 1);
    }
    return env;
}

StartedRun StartRun(const RunRequest& request) {
    StartedRun run;
    // Everything the child needs is made before it exists: after fork only
    // calls that are safe there.
    std::vector<std::string> argv;
    if (request.wine) argv.push_back("wine");
    argv.push_back(request.binary);
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    const std::string program = ProgramPath(argv[0]);
    std::vector<std::string> envText = EnvironmentLines(request.env);
    std::vector<char*> argvPtr, envPtr;
    // These pointers lead into the strings of argv and envText, so neither vector may change from
    // here until execve.
    for (auto& a : argv) argvPtr.push_back(&a[0]);
    argvPtr.push_back(nullptr);
    for (auto& e : envText) envPtr.push_back(&e[0]);
    envPtr.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC drops both original pipe ends when the program starts, while the copies made by
    // dup2 stay open. If the child kept the write end, its own standard input would never end.
    if (request.pipeInput && pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.failure = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    const int in = request.pipeInput ? pipeFds[0] : open(request.input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(request.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // With one shared descriptor both streams also share a file offset, so their writes follow
    // each other instead of overwriting.
    const int err =
        request.errPath.empty() ? out : open(request.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool drop = request.asRunner && IsRoot();
    const char* dir = request.workingDir.empty() ? nullptr : request.workingDir.c_str();
    if (in < 0 || out < 0 || err < 0) {
        run.failure = "cannot open the standard streams of " + argv[0];
    } else {
        run.started = time(nullptr);
        run.pid = fork();
        if (run.pid == 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // This runs before the change of user and directory, so it still has the rights and
            // the working directory of the test process.
            if (request.inChild) {
                const int code = request.inChild();
                if (code != 0) _exit(code);
            }
            // The order matters: groups and group id go first, because once setresuid has given up
            // root they can no longer be changed.
            if (drop && (setgroups(0, nullptr) != 0 || setresgid(kRunnerGid, kRunnerGid, kRunnerGid) != 0 ||
                         setresuid(kRunnerUid, kRunnerUid, kRunnerUid) != 0)) {
                _exit(126);
            }
            // A relative program path is resolved after this change of directory. Failures in the
            // child reach the caller only as exit codes: 126 for the preparation, 127 for execve.
            // _exit keeps the child from flushing stdio buffers copied from the parent.
            if (dir != nullptr && chdir(dir) != 0) _exit(126);
            execve(program.c_str(), argvPtr.data(), envPtr.data());
            _exit(127);
        }
        if (run.pid < 0) run.failure = "cannot start " + argv[0] + ": " + std::strerror(errno);
    }
    for (const int fd : {in, out}) {
        if (fd >= 0) close(fd);
    }
    // When both streams share a descriptor it is closed already; a second close could hit one that
    // another thread has just opened.
    if (err >= 0 && err != out) close(err);
    if (request.pipeInput) {
        if (run.pid > 0) {
            // The write end now belongs to the StartedRun, and FinishRun closes it.
            run.input = pipeFds[1];
        } else {
            close(pipeFds[1]);
        }
    }
    return run;
}

RunOutcome FinishRun(StartedRun& run, const RunRequest& request) {
    RunOutcome result;
    result.started = run.started;
    // This must come before the wait: a child that reads to the end of its input would otherwise
    // block until the timeout.
    if (run.input >= 0) {
        close(run.input);
        run.input = -1;
    }
    if (run.pid <= 0) {
        result.failure = run.failure;
        return result;
    }
    const ChildEnd end = WaitForExit(run.pid, request.timeout, request.poll);
    // The child has been waited for and its pid may be reused, so it is forgotten here.
    run.pid = -1;
    result.ended = time(nullptr);
    result.exitCode = end.exitCode;
    result.failure = end.failure;
    if (!end.waited) return result;
    result.out = SlurpFile(request.outPath);
    if (!request.errPath.empty()) result.err = SlurpFile(request.errPath);
    if (request.wine) NoteWineHiccup(result.err);
    return result;
}

RunOutcome RunBinary(const RunRequest& request) {
    StartedRun run = StartRun(request);
    // Nothing is written between the two calls, so with pipeInput the child finds its input empty
    // and ended.
    return FinishRun(run, request);
}

namespace {
// Atomic because runs may finish on several threads at once.
std::atomic<int> wineHiccups{0};
}  // namespace

bool IsWineHiccup(const std::string& standardError) {
    return standardError.find("wine client error:0: recvmsg: Connection reset by peer") != std::string::npos;
}

void NoteWineHiccup(const std::string& standardError) {
    if (!IsWineHiccup(standardError)) return;
    ++wineHiccups;
    std::fprintf(stderr, "==> Wine hiccup in a run: %s\n", standardError.c_str());
}

int WineHiccups() { return wineHiccups.load(); }

}  // namespace zunda_test

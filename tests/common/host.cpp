#include "common/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

namespace zunda_test {

std::string Env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool UnderWine() { return Env("ZUNDA_WINE") == "1"; }

std::string RealPath(const std::string& path) {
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
    const bool printable = content.size() <= 40 && std::all_of(content.begin(), content.end(), [](char c) {
                               return c >= 0x20 && c < 0x7f && c != '"';
                           });
    if (printable) return "\"" + content + "\"";
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::map<std::string, std::string> RunEnvironment(const std::string& home, const std::string& dataHome,
                                                  const std::string& zone) {
    std::map<std::string, std::string> env = {
        {"PATH", Env("PATH", "/usr/bin:/bin")},
        {"HOME", home},
        {"XDG_DATA_HOME", dataHome},
        {"TZ", zone},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (!Env(name).empty()) env[name] = Env(name);
    if (UnderWine()) {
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
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            end.failure = std::string("waitpid: ") + std::strerror(errno);
            return end;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            end.failure = "run did not end within " + std::to_string(timeout.count()) + " s (waiting for input?)";
            break;
        }
        std::this_thread::sleep_for(poll);
    }
    end.waited = true;
    if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.exitCode = -WTERMSIG(status);
    return end;
}

RunOutcome RunBinary(const RunRequest& request) {
    RunOutcome result;
    std::vector<std::string> argv;
    if (request.wine) argv.push_back("wine");
    argv.push_back(request.binary);
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    std::vector<std::string> envText = EnvironmentLines(request.env);
    std::vector<char*> argvPtr, envPtr;
    for (auto& a : argv) argvPtr.push_back(&a[0]);
    argvPtr.push_back(nullptr);
    for (auto& e : envText) envPtr.push_back(&e[0]);
    envPtr.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, request.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, request.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, request.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, request.workingDir.c_str());

    result.started = time(nullptr);
    pid_t pid = 0;
    // Wine is found on PATH; the binary itself is given by its path.
    const int spawned = request.wine ? posix_spawnp(&pid, argvPtr[0], &actions, nullptr, argvPtr.data(), envPtr.data())
                                     : posix_spawn(&pid, argvPtr[0], &actions, nullptr, argvPtr.data(), envPtr.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.failure = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    const ChildEnd end = WaitForExit(pid, request.timeout, request.poll);
    result.ended = time(nullptr);
    result.exitCode = end.exitCode;
    result.failure = end.failure;
    if (!end.waited) return result;
    result.out = SlurpFile(request.outPath);
    result.err = SlurpFile(request.errPath);
    if (request.wine) NoteWineHiccup(result.err);
    return result;
}

namespace {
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

// The trash of a run without HOME (env -i, a service): the home comes from
// the user database; with no usable home trash a file on the home's file
// system is not deleted, and no trash is ever made at the root of the
// system.
//
// The run sees a root of the test's own: it is started in a private mount
// namespace, chrooted into a directory of the test tree where the system's
// /usr and /etc are bound read-only, so that "the root of the file system"
// is the test's and nothing outside the tree can be touched.
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>

#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);

class HomeTrash : public FaultTest {
protected:
    std::string Jail() const { return Base() + "/jail"; }

    // Makes the jail: the binary at /zunda, the system's /usr and /etc,
    // lib links as Debian has them, and the mount points the run needs.
    void MakeJail() {
        for (const char* dir : {"", "/usr", "/etc", "/proc"}) ::mkdir((Jail() + dir).c_str(), 0755);
        for (const char* link : {"lib", "lib64", "bin", "sbin"}) {
            ::symlink((std::string("usr/") + link).c_str(), (Jail() + "/" + link).c_str());
        }
        ASSERT_TRUE(CopyExecutable(BinaryUnderTest(), Jail() + "/zunda"));
    }

    // Runs /zunda in the jail as uid:gid with the arguments and the
    // environment lines; its output is returned, or skip says why it could
    // not be run at all.
    RunResult RunInJail(uid_t uid, gid_t gid, const std::vector<std::string>& args, const std::vector<std::string>& env,
                        std::string& skip) {
        RunResult result;
        const std::string out = Base() + "/io/jail.out";
        const std::string err = Base() + "/io/jail.err";
        std::vector<std::string> argv = {"/zunda"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envCopy = env;
        std::vector<char*> argvPtr, envPtr;
        for (auto& a : argv) argvPtr.push_back(&a[0]);
        argvPtr.push_back(nullptr);
        for (auto& e : envCopy) envPtr.push_back(&e[0]);
        envPtr.push_back(nullptr);
        const std::string jail = Jail();
        const std::string binds[] = {"/usr", "/etc"};
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

        const pid_t pid = ::fork();
        if (pid == 0) {
            // Exit codes 120 and up: the jail could not be made.
            ::dup2(nullFd, 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(120);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(121);
            for (const auto& bind : binds) {
                const std::string at = jail + bind;
                if (::mount(bind.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                    ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    ::_exit(122);
                }
            }
            if (::mount("proc", (jail + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                ::_exit(123);
            }
            if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0) ::_exit(124);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(125);
            }
            ::execve("/zunda", argvPtr.data(), envPtr.data());
            ::_exit(127);
        }
        ::close(outFd);
        ::close(errFd);
        ::close(nullFd);
        if (pid < 0) {
            skip = "fork failed";
            return result;
        }
        const ChildEnd end = WaitForExit(pid, std::chrono::seconds(120), std::chrono::milliseconds(5));
        result.exitCode = end.exitCode;
        result.out = SlurpFile(out);
        result.err = SlurpFile(err);
        if (result.exitCode >= 120 && result.exitCode <= 125) {
            skip = "no private mount namespace and chroot here (step " + std::to_string(result.exitCode - 120) + ")";
        }
        return result;
    }

    // Every path below dir whose last name holds "Trash".
    std::vector<std::string> TrashesBelow(const std::string& dir) const {
        std::vector<std::string> found;
        for (const auto& name : NamesIn(dir)) {
            const std::string path = dir + "/" + name;
            if (name.find("Trash") != std::string::npos) found.push_back(path);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && name != "usr" && name != "etc" &&
                name != "proc") {
                for (const auto& below : TrashesBelow(path)) found.push_back(below);
            }
        }
        return found;
    }
};

// Environment of a service: no HOME, no XDG_DATA_HOME.
std::vector<std::string> BareEnvironment() { return {"PATH=/usr/bin:/bin", "TZ=UTC", "LANG=C.UTF-8"}; }

// The unprivileged user's home does not exist: the mirror's deletion fails,
// the file stays, and no trash appears, at the root (which that user may
// write here) or anywhere else. Root, whose home the user database names
// and the jail holds, has its deletion in that home's trash.
TEST_F(HomeTrash, WithoutHomeTheUserDatabaseNamesIt) {
    if (Wine()) GTEST_SKIP() << "the POSIX trash";
    if (!IsRoot()) GTEST_SKIP() << "a private root needs root";
    std::vector<char> buffer(16384);
    passwd entry{}, *runner = nullptr, *root = nullptr;
    ::getpwuid_r(kRunnerUid, &entry, buffer.data(), buffer.size(), &runner);
    const std::string runnerHome = runner != nullptr && runner->pw_dir != nullptr ? runner->pw_dir : "";
    std::vector<char> rootBuffer(16384);
    passwd rootEntry{};
    ::getpwuid_r(0, &rootEntry, rootBuffer.data(), rootBuffer.size(), &root);
    const std::string rootHome = root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "";
    for (const std::string& home : {runnerHome, rootHome}) {
        bool placeable = home.size() > 1 && home[0] == '/';
        for (const char* system : {"/usr", "/etc", "/proc"}) placeable = placeable && home.rfind(system, 0) != 0;
        if (!placeable) GTEST_SKIP() << "the user database names a home the jail cannot hold: " << home;
    }
    MakeJail();

    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        bool homeInJail;
        std::string out;  // after the header
        bool deleted;
    } cases[] = {
        {"user without a home", kRunnerUid, kRunnerGid, false,
         Warning("Unable to delete: /dst/gone.txt") + Totals(0, 1, "0", 1), false},
        {"root with its home", 0, 0, true, expect::Line("*DELETE: ", "/dst/gone.txt") + Totals(0, 1, "0", 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(Jail() + "/src");
        RemoveTree(Jail() + "/dst");
        RemoveTree(Jail() + rootHome);
        MakeFile(Jail() + "/src/a.txt", "a", kOld);
        MakeFile(Jail() + "/dst/a.txt", "a", kOld);
        MakeFile(Jail() + "/dst/gone.txt", "gone", kOld);
        if (c.homeInJail) MakeDir(Jail() + rootHome);
        // The jail's root is the user's to write, as it would be for root.
        for (const char* rel : {"", "/src", "/src/a.txt", "/dst", "/dst/a.txt", "/dst/gone.txt"}) {
            ::lchown((Jail() + rel).c_str(), c.uid, c.gid);
        }

        std::string skip;
        const RunResult run = RunInJail(c.uid, c.gid, {"/src/*.*", "/dst", "-ms"}, BareEnvironment(), skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
        EXPECT_EQ(run.out, Header("/src", "*.*", "/dst", "-MS") + c.out) << run;
        EXPECT_EQ(Exists(Jail() + "/dst/gone.txt"), !c.deleted);
        std::vector<std::string> trashes;
        if (c.deleted) {
            const std::string trash = Jail() + rootHome + "/.local/share/Trash";
            EXPECT_EQ(ReadFile(trash + "/files/gone.txt"), "gone");
            EXPECT_NE(ReadFile(trash + "/info/gone.txt.trashinfo").find("\nPath=/dst/gone.txt\n"), std::string::npos);
            trashes = {trash};
        }
        EXPECT_EQ(TrashesBelow(Jail()), trashes);
        EXPECT_FALSE(Exists(Jail() + runnerHome));
    }
    ::chown(Jail().c_str(), 0, 0);
}

}  // namespace
}  // namespace zunda_test

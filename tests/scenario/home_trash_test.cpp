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
            const bool made = ::symlink((std::string("usr/") + link).c_str(), (Jail() + "/" + link).c_str()) == 0;
            EXPECT_TRUE(made || errno == EEXIST) << link << ": " << std::strerror(errno);
        }
        ASSERT_TRUE(CopyExecutable(BinaryUnderTest(), Jail() + "/zunda"));
    }

    // Runs /zunda in the jail as root or as the runner with the arguments and
    // the environment; its output is returned, or skip says why it could not
    // be run at all.
    RunResult RunInJail(bool asRunner, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, std::string& skip) {
        RunRequest request;
        request.binary = "/zunda";
        request.wine = false;
        request.args = args;
        request.env = env;
        request.outPath = Base() + "/io/jail.out";
        request.errPath = Base() + "/io/jail.err";
        request.asRunner = asRunner;
        const std::string jail = Jail();
        const std::string binds[] = {jail + "/usr", jail + "/etc"};
        const std::string proc = jail + "/proc";
        // Exit codes 120 and up: the jail could not be made.
        request.inChild = [&] {
            if (::unshare(CLONE_NEWNS) != 0) return 120;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 121;
            for (const auto& at : binds) {
                const char* bind = at.c_str() + jail.size();
                if (::mount(bind, at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                    ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    return 122;
                }
            }
            if (::mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return 123;
            if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0) return 124;
            return 0;
        };
        const RunOutcome run = RunBinary(request);
        RunResult result;
        if (!run.failure.empty()) {
            skip = run.failure;
            return result;
        }
        result.exitCode = run.exitCode;
        result.out = run.out;
        result.err = run.err;
        if (result.exitCode >= 120 && result.exitCode <= 124) {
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
std::map<std::string, std::string> BareEnvironment() {
    return {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}, {"LANG", "C.UTF-8"}};
}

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
            EXPECT_EQ(::lchown((Jail() + rel).c_str(), c.uid, c.gid), 0) << rel;
        }

        std::string skip;
        const RunResult run = RunInJail(c.uid != 0, {"/src/*.*", "/dst", "-ms"}, BareEnvironment(), skip);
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
    EXPECT_EQ(::chown(Jail().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace zunda_test

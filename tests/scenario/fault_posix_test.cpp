// Real faults of a POSIX system met by the binary: a full disk, permissions
// that refuse, files that are no regular files, links that lead nowhere,
// names at the length limit, paths beyond it, and names holding line ends.
// Each job finishes, says exactly what failed, counts it, and loses nothing.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <memory>

#include "scenario/expected_output.h"
#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

using expect::ErrorPromptText;
using expect::ResetNotice;

const timespec kOld = At(2020, 1, 2, 10, 0, 0);
const timespec kNew = At(2020, 1, 2, 12, 0, 0);


// A writer waiting on a FIFO: its open returns only when someone opens the
// FIFO for reading, so it tells whether the run opened it at all. The FIFO is
// held by an O_PATH descriptor, so that the watch can be ended even after the
// run removed or replaced it.
class FifoWatch {
public:
    explicit FifoWatch(const std::string& path) : held_(::open(path.c_str(), O_PATH | O_CLOEXEC)) {
        const std::string again = "/proc/self/fd/" + std::to_string(held_);
        thread_ = std::thread([this, again] {
            const int fd = ::open(again.c_str(), O_WRONLY | O_CLOEXEC);
            if (!stopping_) opened_ = true;
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoWatch() { Stop(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // True when the FIFO was opened by anyone before this call.
    bool Stop() {
        if (thread_.joinable()) {
            stopping_ = true;
            const std::string again = "/proc/self/fd/" + std::to_string(held_);
            const int fd = ::open(again.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            thread_.join();
            if (fd >= 0) ::close(fd);
            ::close(held_);
        }
        return opened_;
    }

private:
    int held_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

using FaultPosix = FaultTest;

// The copy that runs out of room fails as a write, the old target stays and
// the partial copy is gone; the files around it are copied.
TEST_F(FaultPosix, NoSpaceLeftKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    for (const bool oldTarget : {true, false}) {
        SCOPED_TRACE(oldTarget ? "old target there" : "no old target");
        const std::string top = oldTarget ? "replace" : "add";
        MakeDir(top + "/dst");
        SmallDisk disk(Abs(top + "/dst"));
        ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
        const std::string big = Pattern(2 << 20, 7);
        MakeFile(top + "/src/a.txt", "new a", kNew);
        MakeFile(top + "/src/b.bin", big, kNew);
        MakeFile(top + "/src/c.txt", "new c", kNew);
        MakeFile(top + "/dst/a.txt", "old a", kOld);
        MakeFile(top + "/dst/c.txt", "old c", kOld);
        if (oldTarget) MakeFile(top + "/dst/b.bin", "old b", kOld);
        const std::string src = W(top + "/src"), dst = W(top + "/dst");

        const RunResult run = Run({src + Sep() + "*.*", dst, Opt("u")});
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_EQ(run.out, Header(src, "*.*", dst, Opt("U")) + ForEach(top + "/src", [&](const std::string& name) {
                               if (name != "b.bin") return Line('}', In(dst, name));
                               return Line(oldTarget ? '}' : '+', In(dst, name)) +
                                      Warning("Unable to copy: " + In(src, name) + " ---> " + In(dst, name));
                           }) + Totals(2, 3, "0", 1));
        std::vector<std::string> expected = {FileEntry("a.txt", "new a", kNew), FileEntry("c.txt", "new c", kNew)};
        if (oldTarget) expected.push_back(FileEntry("b.bin", "old b", kOld));
        EXPECT_EQ(Listing(top + "/dst"), Tree(expected));
    }
}

// Keeping the old version on a full disk: the new copy is made first, and
// when it does not fit, the target keeps its name and its old content, no
// old version is made, and the messages are those of the failed copy.
TEST_F(FaultPosix, NoSpaceLeftMakesNoOldVersion) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    for (const char* codes : {"usv", "usi"}) {
        SCOPED_TRACE(codes);
        const std::string top = codes;
        MakeDir(top + "/dst");
        SmallDisk disk(Abs(top + "/dst"));
        ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
        MakeFile(top + "/src/big.bin", Pattern(2 << 20, 8), kNew);
        MakeFile(top + "/dst/big.bin", "old big", kOld);
        const std::string src = W(top + "/src"), dst = W(top + "/dst");
        std::string upper = codes;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

        const RunResult run = Run({src + Sep() + "*.*", dst, Opt(codes)});
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_EQ(run.out, Header(src, "*.*", dst, Opt(upper)) + Line('}', In(dst, "big.bin")) +
                               Warning("Unable to copy: " + In(src, "big.bin") + " ---> " + In(dst, "big.bin")) +
                               Totals(0, 1, "0", 1));
        EXPECT_EQ(Listing(top + "/dst"), Tree({FileEntry("big.bin", "old big", kOld)}));
    }
}

// A file moved into the trash on a full disk: its record does not fit, so
// neither the record nor the move is made. The file stays where it was, its
// warning is counted, and the trash holds nothing of it.
TEST_F(FaultPosix, NoSpaceLeftForTheTrashRecordKeepsTheFile) {
    if (Wine()) GTEST_SKIP() << "Wine's recycle bin has the home trash only";
    if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    MakeDir("trash/dst");
    SmallDisk disk(Abs("trash/dst"));
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    MakeFile("trash/src/a.txt", "a", kOld);
    MakeFile("trash/dst/a.txt", "a", kOld);
    MakeFile("trash/dst/gone.txt", "gone", kOld);
    // The rest of the disk, under a hidden name that the mirror passes over.
    const int filler = ::open(Abs("trash/dst/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    const std::string src = W("trash/src"), dst = W("trash/dst");

    const RunResult run = Run({src + Sep() + "*.*", dst, Opt("m")});
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, Header(src, "*.*", dst, Opt("M")) + Warning("Unable to delete: " + In(dst, "gone.txt")) +
                           Totals(0, 1, "0", 1));
    EXPECT_EQ(SlurpFile(Abs("trash/dst/gone.txt")), "gone");
    const std::string trash = "trash/dst/.Trash-" + std::to_string(::getuid());
    EXPECT_TRUE(Exists(trash)) << "the trash of the full disk itself";
    for (const char* part : {"/files", "/info"}) EXPECT_EQ(Names(trash + part), std::set<std::string>{}) << part;
}

// Permissions that refuse, met by the binary as an ordinary user (the tests
// drop root for it). Each case is a job of its own beside the others.
TEST_F(FaultPosix, PermissionsThatRefuse) {
    if (Wine()) GTEST_SKIP() << "Wine refuses a prefix owned by another user";
    struct Case {
        const char* name;
        bool rootOnly;
        const char* codes;
        std::function<void(const std::string& top)> make;  // as the test's user
        std::function<void(const std::string& top)> lock;  // after the tree went to the runner
        std::function<std::string(const std::string& top, const std::string& src, const std::string& dst)> out;
        std::function<std::string()> tree;  // Listing of dst, modes put back
    };
    // The mirror meets a directory it may not write alike whether it deletes
    // for good or into the trash; what stays of it differs.
    const auto makeDeletions = [&](const std::string& t) {
        MakeFile(t + "/src/a.txt", "a", kOld);
        MakeDir(t + "/src/old");
        MakeFile(t + "/dst/a.txt", "a", kOld);
        MakeFile(t + "/dst/old/gone.txt", "g", kOld);
        MakeFile(t + "/dst/old/gonedir/f.txt", "f", kOld);
    };
    const auto lockDeletions = [&](const std::string& t) { SetMode(t + "/dst/old", 0555); };
    const auto refusedDeletions = [&](const std::string&, const std::string&, const std::string& d) {
        return Warning("Unable to delete: " + In(d, "old" + Sep() + "gone.txt")) +
               Warning("Unable to delete: " + In(d, "old" + Sep() + "gonedir")) + Totals(0, 1, "0", 2);
    };
    // In a directory that cannot be written the new copy cannot be made, so
    // neither an old version beside the file nor one in its old-versions
    // directory is made: the messages are those of the failed copy.
    const auto makeVersion = [&](const std::string& t) {
        MakeFile(t + "/src/ver/b.txt", "new b", kNew);
        MakeFile(t + "/dst/ver/b.txt", "old b", kOld);
    };
    const auto lockVersion = [&](const std::string& t) { SetMode(t + "/dst/ver", 0555); };
    const auto refusedVersion = [&](const std::string&, const std::string& s, const std::string& d) {
        return Line('}', In(d, "ver" + Sep() + "b.txt")) +
               Warning("Unable to write : " + In(s, "ver" + Sep() + "b.txt")) + Totals(0, 1, "0", 1);
    };
    const auto versionTree = [&] { return Tree({"ver/", FileEntry("ver/b.txt", "old b", kOld)}); };
    // A mirror meets a source directory it cannot list, above a target copy
    // of it.
    const auto makeLockedMirror = [&](const std::string& t) {
        MakeFile(t + "/src/a.txt", "a", kOld);
        MakeFile(t + "/src/locked/x.txt", "x", kOld);
        MakeFile(t + "/dst/a.txt", "a", kOld);
        MakeFile(t + "/dst/locked/x.txt", "x", kOld);
        MakeFile(t + "/dst/locked/sub/y.txt", "y", kOld);
    };
    const auto lockMirror = [&](const std::string& t) { SetMode(t + "/src/locked", 0); };
    const auto lockedMirror = [&](const std::string&, const std::string& s, const std::string&) {
        return Warning("Unable to read directory: " + In(s, "locked")) + Totals(0, 1, "0", 1);
    };
    const auto lockedMirrorTree = [&] {
        return Tree({FileEntry("a.txt", "a", kOld), "locked/", FileEntry("locked/x.txt", "x", kOld), "locked/sub/",
                     FileEntry("locked/sub/y.txt", "y", kOld)});
    };
    const Case cases[] = {
        {"source file without read access", false, "u",
         [&](const std::string& t) {
             for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(t + "/src/" + name, "new", kNew);
             MakeFile(t + "/dst/b.txt", "old b", kOld);
         },
         [&](const std::string& t) { SetMode(t + "/src/b.txt", 0); },
         [&](const std::string& t, const std::string& s, const std::string& d) {
             return ForEach(t + "/src", [&](const std::string& name) {
                        if (name != "b.txt") return Line('+', In(d, name));
                        return Line('}', In(d, name)) + Warning("Unable to read : " + In(s, name));
                    }) +
                    Totals(2, 3, "0", 1);
         },
         [&] {
             return Tree({FileEntry("a.txt", "new", kNew), FileEntry("b.txt", "old b", kOld),
                          FileEntry("c.txt", "new", kNew)});
         }},
        {"target directory without write access", false, "us",
         [&](const std::string& t) {
             MakeFile(t + "/src/b.txt", "new b", kNew);
             MakeFile(t + "/src/ok/a.txt", "new a", kNew);
             MakeFile(t + "/dst/b.txt", "old b", kOld);
             MakeDir(t + "/dst/ok");
         },
         [&](const std::string& t) { SetMode(t + "/dst", 0555); },
         [&](const std::string&, const std::string& s, const std::string& d) {
             return Line('}', In(d, "b.txt")) + Warning("Unable to write : " + In(s, "b.txt")) +
                    Line('+', In(d, "ok" + Sep() + "a.txt")) + Totals(1, 2, "0", 1);
         },
         [&] {
             return Tree({FileEntry("b.txt", "old b", kOld), "ok/", FileEntry("ok/a.txt", "new a", kNew)});
         }},
        // Passed over alone: its siblings, whose targets are there, are
        // walked whether they come before it or after it.
        {"target subdirectory that cannot be made", false, "us",
         [&](const std::string& t) {
             MakeFile(t + "/src/a.txt", "a", kNew);
             MakeFile(t + "/src/locked/sub/x.txt", "x", kNew);
             for (const char* name : {"also", "there"}) {
                 MakeFile(t + "/src/locked/" + name + "/y.txt", "y", kNew);
                 MakeDir(t + "/dst/locked/" + name);
             }
         },
         [&](const std::string& t) { SetMode(t + "/dst/locked", 0555); },
         [&](const std::string& t, const std::string&, const std::string& d) {
             return Line('+', In(d, "a.txt")) +
                    ForEach(t + "/src/locked",
                            [&](const std::string& name) {
                                const std::string at = "locked" + Sep() + name;
                                if (name == "sub") return ErrorPromptText("Unable to create directory: " + In(d, at));
                                return Line('+', In(d, at + Sep() + "y.txt"));
                            }) +
                    Totals(3, 3, "0", 1);
         },
         [&] {
             return Tree({FileEntry("a.txt", "a", kNew), "locked/", "locked/also/",
                          FileEntry("locked/also/y.txt", "y", kNew), "locked/there/",
                          FileEntry("locked/there/y.txt", "y", kNew)});
         }},
        {"source directory without read access", false, "us",
         [&](const std::string& t) {
             MakeFile(t + "/src/a.txt", "a", kNew);
             MakeFile(t + "/src/locked/x.txt", "x", kNew);
             MakeDir(t + "/dst");
         },
         [&](const std::string& t) { SetMode(t + "/src/locked", 0); },
         [&](const std::string&, const std::string& s, const std::string& d) {
             return Line('+', In(d, "a.txt")) + Mkdir(In(d, "locked")) +
                    Warning("Unable to read directory: " + In(s, "locked")) + Totals(1, 1, "0", 1);
         },
         [&] {
             return Tree({FileEntry("a.txt", "a", kNew), "locked/"});
         }},
        // What the mirror could not list may be there: its copy stays.
        {"mirrored source directory without read access, into the trash", false, "ms", makeLockedMirror, lockMirror,
         lockedMirror, lockedMirrorTree},
        {"mirrored source directory without read access, for good", false, "msz", makeLockedMirror, lockMirror,
         lockedMirror, lockedMirrorTree},
        {"source directory that can be listed but not entered", false, "us",
         [&](const std::string& t) {
             MakeFile(t + "/src/half/x.txt", "x", kNew);
             MakeDir(t + "/dst");
         },
         [&](const std::string& t) { SetMode(t + "/src/half", 0444); },
         [&](const std::string&, const std::string& s, const std::string& d) {
             return Mkdir(In(d, "half")) + Line('+', In(d, "half" + Sep() + "x.txt")) +
                    Warning("Unable to read : " + In(s, "half" + Sep() + "x.txt")) + Totals(0, 1, "0", 1);
         },
         [&] { return Tree({"half/"}); }},
        // Its names can be listed but not looked up: none is taken as
        // missing, so the mirror removes nothing there.
        {"mirrored source directory that can be listed but not entered", false, "msz",
         [&](const std::string& t) {
             MakeFile(t + "/src/half/x.txt", "x", kNew);
             MakeFile(t + "/dst/half/x.txt", "old x", kOld);
             MakeFile(t + "/dst/half/y.txt", "y", kOld);
         },
         [&](const std::string& t) { SetMode(t + "/src/half", 0444); },
         [&](const std::string&, const std::string& s, const std::string& d) {
             return Line('{', In(d, "half" + Sep() + "x.txt")) +
                    Warning("Unable to read : " + In(s, "half" + Sep() + "x.txt")) + Totals(0, 1, "0", 1);
         },
         [&] {
             return Tree({"half/", FileEntry("half/x.txt", "old x", kOld), FileEntry("half/y.txt", "y", kOld)});
         }},
        {"mirrored target directory that cannot be listed", false, "msz",
         [&](const std::string& t) {
             MakeFile(t + "/src/sub/new.txt", "n", kNew);
             MakeFile(t + "/dst/sub/extra.txt", "e", kOld);
         },
         [&](const std::string& t) { SetMode(t + "/dst/sub", 0333); },
         [&](const std::string&, const std::string&, const std::string& d) {
             return Line('+', In(d, "sub" + Sep() + "new.txt")) + Totals(1, 1, "0", 0);
         },
         [&] {
             return Tree({"sub/", FileEntry("sub/extra.txt", "e", kOld), FileEntry("sub/new.txt", "n", kNew)});
         }},
        // Deleting for good goes as far as it can, as the shell does: what the
        // directory held may be gone, the directory itself stays.
        {"mirror deletion refused, for good", false, "msz", makeDeletions, lockDeletions, refusedDeletions,
         [&] {
             return Tree({FileEntry("a.txt", "a", kOld), "old/", FileEntry("old/gone.txt", "g", kOld), "old/gonedir/"});
         }},
        {"mirror deletion refused, into the trash", false, "ms", makeDeletions, lockDeletions, refusedDeletions,
         [&] {
             return Tree({FileEntry("a.txt", "a", kOld), "old/", FileEntry("old/gone.txt", "g", kOld), "old/gonedir/",
                          FileEntry("old/gonedir/f.txt", "f", kOld)});
         }},
        {"old version beside in a directory that cannot be written", false, "usv", makeVersion, lockVersion,
         refusedVersion, versionTree},
        {"old versions directory in a directory that cannot be written", false, "usi", makeVersion, lockVersion,
         refusedVersion, versionTree},
        // Neither the reset nor the replacement may touch another user's file
        // in a sticky directory.
        {"another user's read-only target in a sticky directory", true, "u",
         [&](const std::string& t) {
             MakeFile(t + "/src/b.txt", "new b", kNew);
             MakeFile(t + "/dst/b.txt", "old b", kOld);
         },
         [&](const std::string& t) {
             SetOwner(t + "/dst", 0, 0);
             SetMode(t + "/dst", 01777);
             SetOwner(t + "/dst/b.txt", 0, 0);
             SetMode(t + "/dst/b.txt", 0444);
         },
         [&](const std::string&, const std::string& s, const std::string& d) {
             return Line('}', In(d, "b.txt")) + ResetNotice(In(d, "b.txt")) +
                    Warning("Unable to write : " + In(s, "b.txt")) + Totals(0, 1, "0", 1);
         },
         [&] { return Tree({FileEntry("b.txt", "old b", kOld)}); }},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string top = "p" + std::to_string(number++);
        SCOPED_TRACE(c.name);
        if (c.rootOnly && !IsRoot()) continue;
        c.make(top);
        GiveTreeToRunner();
        c.lock(top);
        const std::string src = W(top + "/src"), dst = W(top + "/dst");
        std::string codes = c.codes;
        const RunResult run = RunAsUser({src + Sep() + "*.*", dst, Opt(codes)});
        for (auto& ch : codes) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const std::string expected = Header(src, "*.*", dst, Opt(codes)) + c.out(top, src, dst);
        // Modes back, so that the tree can be looked at and removed.
        for (const char* rel : {"/src/b.txt", "/src/locked", "/src/half", "/dst", "/dst/locked", "/dst/sub", "/dst/old",
                                "/dst/ver"}) {
            if (Exists(top + rel)) ::chmod(Abs(top + rel).c_str(), (Mode(top + rel) & 07000) | 0755);
        }
        // A counted error is a failed run.
        const bool counted = expected.find(",  ERRORS 0\r\n") == std::string::npos;
        EXPECT_EQ(run.exitCode, counted ? 2 : 0) << run;
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(Listing(top + "/dst"), c.tree());
    }
    // A trash that could not take the entries keeps no record of them.
    EXPECT_EQ(Listing(Home() + "/.local/share").find(".trashinfo"), std::string::npos);
}

// A FIFO, a socket and a device node are system files: passed over without
// h; with it they are listed and fail as reads, never opened, never waited
// on. A FIFO at a target name is replaced, one the source lacks is removed.
TEST_F(FaultPosix, SpecialFilesAreNeverOpened) {
    if (Wine()) GTEST_SKIP() << "POSIX special files";
    MakeFile("src/a.txt", "a", kOld);
    ASSERT_EQ(::mkfifo(Abs("src/pipe").c_str(), 0644), 0);
    ASSERT_TRUE(MakeSocket(Abs("src/sock")));
    std::size_t specials = 2;
    // /dev/zero would never end a read.
    if (IsRoot() && ::mknod(Abs("src/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) ++specials;
    MakeDir("plain");
    MakeDir("all");

    auto watch = std::make_unique<FifoWatch>(Abs("src/pipe"));
    const RunResult plain = Run({W("src") + Sep() + "*.*", W("plain"), Opt("u")});
    EXPECT_EQ(plain.exitCode, 0) << plain;
    EXPECT_EQ(plain.out,
              Header(W("src"), "*.*", W("plain"), Opt("U")) + Line('+', W("plain/a.txt")) + Totals(1, 1, "0", 0));
    EXPECT_FALSE(watch->Stop()) << "the source FIFO was opened without h";
    watch = std::make_unique<FifoWatch>(Abs("src/pipe"));
    const RunResult all = Run({W("src") + Sep() + "*.*", W("all"), Opt("uh")});
    EXPECT_EQ(all.exitCode, 2) << all;
    EXPECT_EQ(all.out, Header(W("src"), "*.*", W("all"), Opt("UH")) + ForEach("src", [&](const std::string& name) {
                           return Line('+', W("all/" + name)) +
                                  (name == "a.txt" ? "" : Warning("Unable to read : " + W("src/" + name)));
                       }) + Totals(1, static_cast<int>(specials) + 1, "0", static_cast<int>(specials)));
    EXPECT_FALSE(watch->Stop()) << "the source FIFO was opened with h";
    EXPECT_EQ(Listing("all"), Tree({FileEntry("a.txt", "a", kOld)}));

    // The target side: a FIFO where a file goes, and one the source lacks.
    MakeFile("src2/b.txt", "new b", kNew);
    MakeDir("dst2");
    ASSERT_EQ(::mkfifo(Abs("dst2/b.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(Abs("dst2/gone").c_str(), 0644), 0);
    SetMTime("dst2/b.txt", kOld);
    FifoWatch atName(Abs("dst2/b.txt"));
    FifoWatch gone(Abs("dst2/gone"));
    const RunResult mirror = Run({W("src2") + Sep() + "*.*", W("dst2"), Opt("mhz")});
    EXPECT_EQ(mirror.exitCode, 0) << mirror;
    EXPECT_EQ(mirror.out, Header(W("src2"), "*.*", W("dst2"), Opt("MHZ")) + ResetNotice(W("dst2/gone")) +
                              expect::Line("*DELETE: ", W("dst2/gone")) + Line('}', W("dst2/b.txt")) +
                              ResetNotice(W("dst2/b.txt")) + Totals(1, 1, "0", 0));
    EXPECT_FALSE(atName.Stop()) << "the FIFO at the target name was opened";
    EXPECT_FALSE(gone.Stop()) << "the FIFO the source lacks was opened";
    EXPECT_EQ(Listing("dst2"), Tree({FileEntry("b.txt", "new b", kNew)}));
}

// A link that leads nowhere, or to itself, is a system file like a FIFO; a
// loop of directory links is walked until it comes back; a dangling link at
// a target name is replaced, never followed.
TEST_F(FaultPosix, DanglingLinksAndLinkLoops) {
    if (Wine()) GTEST_SKIP() << "POSIX links";
    MakeFile("src/a.txt", "a", kOld);
    MakeLink("src/dangling", Abs("nowhere"));
    MakeLink("src/self", "self");
    MakeDir("src/p");
    MakeDir("src/q");
    MakeLink("src/p/toq", "../q");
    MakeLink("src/q/top", "../p");

    auto walk = [&](const std::string& dst) {
        std::string text;
        for (const auto& name : SearchOrder("src")) {
            if (name != "p" && name != "q") continue;
            const std::string other = name == "p" ? "q" : "p";
            const std::string link = name == "p" ? "toq" : "top";
            const std::string back = name == "p" ? "top" : "toq";
            text += Mkdir(W(dst + "/" + name)) + Mkdir(W(dst + "/" + name + "/" + link)) +
                    "  #Skip directory loop: " + W("src/" + name + "/" + link + "/" + back) + "\r\n";
        }
        return text;
    };
    MakeDir("plain");
    const RunResult plain = Run({W("src") + Sep() + "*.*", W("plain"), Opt("us")});
    EXPECT_EQ(plain.exitCode, 0) << plain;
    EXPECT_EQ(plain.out, Header(W("src"), "*.*", W("plain"), Opt("US")) + Line('+', W("plain/a.txt")) +
                             walk("plain") + Totals(1, 1, "0", 0));
    EXPECT_EQ(Listing("plain"), Tree({FileEntry("a.txt", "a", kOld), "p/", "p/toq/", "q/", "q/top/"}));

    MakeDir("all");
    const RunResult all = Run({W("src") + Sep() + "*.*", W("all"), Opt("h")});
    EXPECT_EQ(all.exitCode, 2) << all;
    EXPECT_EQ(all.out, Header(W("src"), "*.*", W("all"), Opt("H")) + ForEach("src", [&](const std::string& name) {
                           if (name == "p" || name == "q") return std::string();
                           return Line('+', W("all/" + name)) +
                                  (name == "a.txt" ? "" : Warning("Unable to read : " + W("src/" + name)));
                       }) + Totals(1, 3, "0", 2));

    // At a target name the link itself is replaced; the mirror cannot delete
    // a link that leads nowhere (it is no existing file) and says so.
    MakeFile("src2/a.txt", "a", kNew);
    MakeLink("dst2/a.txt", Abs("planted"));
    MakeLink("dst2/gone", Abs("nowhere"));
    const RunResult mirror = Run({W("src2") + Sep() + "*.*", W("dst2"), Opt("mhz")});
    EXPECT_EQ(mirror.exitCode, 2) << mirror;
    EXPECT_EQ(mirror.out, Header(W("src2"), "*.*", W("dst2"), Opt("MHZ")) +
                              Warning("Unable to delete: " + W("dst2/gone")) + Line('+', W("dst2/a.txt")) +
                              Totals(1, 1, "0", 1));
    EXPECT_EQ(Listing("dst2"), Tree({FileEntry("a.txt", "a", kNew), "gone -> " + Abs("nowhere")}));
    EXPECT_FALSE(Exists("planted"));
}

// Names of 255 bytes are copied; the longer names an old version or a dated
// copy would need cannot be made, and the target stays as it was.
TEST_F(FaultPosix, NamesOfTheLongestLength) {
    const std::string file = std::string(251, 'n') + ".txt";
    const std::string dir(255, 'd');
    MakeFile("src/" + file, "new n", kNew);
    MakeFile("src/" + dir + "/f.txt", "f", kNew);
    MakeFile("dst/" + file, "old n", kOld);
    const std::string src = W("src"), dst = W("dst");

    const RunResult run = Run({src + Sep() + "*.*", dst, Opt("us")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Header(src, "*.*", dst, Opt("US")) + Line('}', In(dst, file)) + Mkdir(In(dst, dir)) +
                           Line('+', In(dst, dir + Sep() + "f.txt")) + Totals(2, 2, "0", 0));
    const std::string copied =
        Tree({FileEntry(file, "new n", kNew), dir + "/", FileEntry(dir + "/f.txt", "f", kNew)});
    EXPECT_EQ(Listing("dst"), copied);

    MakeFile("src/" + file, "newer n", At(2020, 1, 3, 12, 0, 0));
    const RunResult keep = Run({src + Sep() + "*.*", dst, Opt("uv")});
    EXPECT_EQ(keep.exitCode, 2) << keep;
    EXPECT_EQ(keep.out, Header(src, "*.*", dst, Opt("UV")) +
                            Warning("Unable to keep old version: " + In(dst, file)) + Totals(0, 1, "0", 1));
    EXPECT_EQ(Listing("dst"), copied);

    MakeDir("dated");
    const time_t from = time(nullptr);
    const RunResult dated = Run({src + Sep() + "*.*", W("dated"), Opt("k")});
    const time_t to = time(nullptr);
    EXPECT_EQ(dated.exitCode, 2) << dated;
    bool matched = false;
    for (const auto& stamp : StampsBetween(from, to, false)) {
        const std::string name = std::string(251, 'n') + "@" + stamp + ".txt";
        matched = matched || dated.out == Header(src, "*.*", W("dated"), Opt("K")) + Line('+', In(W("dated"), name)) +
                                              Warning("Unable to write : " + In(src, file)) + Totals(0, 1, "0", 1);
    }
    EXPECT_TRUE(matched) << expect::detail::Visible(dated.out);
    EXPECT_EQ(Listing("dated"), "");
}

// Below a path of 4095 bytes the tree is copied; a source file whose path is
// longer fails as a read, while a target directory beyond that length is
// still made (relative to its parent, as every change is), and the run goes
// on.
TEST_F(FaultPosix, PathsLongerThanTheSystemTakes) {
    if (Wine()) GTEST_SKIP() << "POSIX path limit";
    const DeepCleanup cleanup{Root(), {"src", "dst"}};

    // Components of 200 bytes, as deep as a file name of 5 bytes and its
    // temporary name beside it still fit.
    const std::string component(200, 'c');
    const std::size_t base = Abs("src").size();
    std::size_t depth = 0;
    while (base + 201 * (depth + 1) + 40 <= 4095) ++depth;
    std::string rel;
    for (std::size_t i = 0; i < depth; ++i) rel += "/" + component;
    const std::string longName = std::string(251, 'l') + ".txt";
    const std::string longDir(255, 'x');

    MakeFile("src/top.txt", "top", kOld);
    MakeDir("dst");
    WriteDeep(Abs("src"), rel, "f.txt", "deep", kOld);
    WriteDeep(Abs("src"), rel, longName, "too long", kOld);
    Fd deepest{OpenDeep(Abs("src"), rel, false)};
    ASSERT_EQ(::mkdirat(deepest.fd, longDir.c_str(), 0755), 0);
    ASSERT_GT(Abs("src" + rel + "/" + longName).size(), 4095u);

    const std::string src = W("src"), dst = W("dst");
    std::string expected = Header(src, "*.*", dst, Opt("US")) + Line('+', In(dst, "top.txt"));
    std::string level;
    for (std::size_t i = 0; i < depth; ++i) {
        level += Sep() + component;
        expected += Mkdir(dst + level);
    }
    expected += ForEach("src" + rel, [&](const std::string& name) {
        if (name == "f.txt") return Line('+', dst + level + Sep() + name);
        if (name == longName)
            return Line('+', dst + level + Sep() + name) + Warning("Unable to read : " + src + level + Sep() + name);
        return std::string();
    });
    // The target directory is made below its parent; the source directory
    // that deep cannot be listed by its path, which is said.
    expected += Mkdir(dst + level + Sep() + longDir) +
                Warning("Unable to read directory: " + src + level + Sep() + longDir) + Totals(2, 3, "0", 2);

    const RunResult run = Run({src + Sep() + "*.*", dst, Opt("us")});
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(Names("dst" + rel), (std::set<std::string>{"f.txt", longDir}));
    EXPECT_EQ(ReadFile("dst" + rel + "/f.txt"), "deep");
}

// A source below a long path, its tree reaching past what a path can hold,
// into a short target: every file is copied, or its failure is counted, as a
// file that cannot be read or in a directory that cannot be read. None is
// passed over in silence, and a mirror deletes nothing it did not see.
TEST_F(FaultPosix, SourceBelowAPathLongerThanTheSystemTakes) {
    if (Wine()) GTEST_SKIP() << "POSIX path limit";
    const DeepCleanup cleanup{Root(), {"long", "dst"}};
    // The source starts about 3,400 bytes deep; five levels of 200 bytes
    // below it hold eight files each.
    const std::string component(200, 'c');
    std::string prefix = "long";
    while (Abs(prefix).size() < 3400) prefix += "/" + std::string(200, 'p');
    const std::string source = prefix + "/src";
    struct File {
        std::string dir;  // below the source
        std::string name;
    };
    std::vector<File> files;
    std::string dir;
    for (int level = 0; level < 5; ++level) {
        for (int i = 0; i < 8; ++i) files.push_back({dir, "f" + std::to_string(level) + std::to_string(i) + ".txt"});
        dir += (dir.empty() ? "" : "/") + component;
    }
    for (const auto& f : files) WriteDeep(Root(), source + "/" + f.dir, f.name, "v " + f.name, kOld);
    ASSERT_GT(Abs(source + "/" + files.back().dir).size(), 4095u);
    MakeDir("dst");
    // Something of the target's own in the level the source cannot list.
    WriteDeep(Root(), "dst/" + files.back().dir, "mine.txt", "mine", kOld);

    for (const char* codes : {"us", "msz"}) {
        SCOPED_TRACE(codes);
        const std::string src = W(source), dst = W("dst");
        const RunResult run = Run({src + Sep() + "*.*", dst, Opt(codes)});
        EXPECT_EQ(run.exitCode, 2) << run;
        int copied = 0, counted = 0;
        for (const auto& f : files) {
            const std::string in = f.dir.empty() ? "" : Sep() + f.dir;
            const std::string path = src + in + Sep() + f.name;
            if (ReadDeep(Root(), "dst/" + f.dir, f.name) == "v " + f.name) {
                ++copied;
                continue;
            }
            // Its own failure, or that of its directory or one above it.
            bool said = run.out.find(Warning("Unable to read : " + path)) != std::string::npos;
            for (std::string up = in;; up = up.substr(0, up.rfind('/'))) {
                said = said || run.out.find(Warning("Unable to read directory: " + src + up)) != std::string::npos;
                if (said || up.empty()) break;
            }
            EXPECT_TRUE(said) << path.size() << " bytes: " << path.substr(path.size() - 40);
            if (said) ++counted;
        }
        EXPECT_GT(copied, 0);
        EXPECT_GT(counted, 0);
        std::size_t warnings = 0;
        for (auto at = run.out.find("** WARNING **"); at != std::string::npos; at = run.out.find("** WARNING **", at + 1))
            ++warnings;
        EXPECT_NE(run.out.find(",  ERRORS " + std::to_string(warnings) + "\r\n"), std::string::npos) << run;
        EXPECT_EQ(ReadDeep(Root(), "dst/" + files.back().dir, "mine.txt"), "mine");
    }
}

// Names holding CR, LF or a backslash are names like any other: copied,
// listed as they are, and removed by the mirror.
TEST_F(FaultPosix, NamesWithLineEndsAndBackslashes) {
    if (Wine()) GTEST_SKIP() << "Windows names cannot hold these characters";
    for (const char* name : {"cr\rname.txt", "lf\nname.txt", "back\\slash.txt"})
        MakeFile(std::string("src/") + name, std::string("new ") + name, kNew);
    MakeFile("dst/lf\nname.txt", "old", kOld);
    MakeFile("dst/gone\r\n.txt", "gone", kOld);

    const RunResult run = Run({W("src") + Sep() + "*.*", W("dst"), Opt("mz")});
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, Header(W("src"), "*.*", W("dst"), Opt("MZ")) + expect::Line("*DELETE: ", W("dst/gone\r\n.txt")) +
                           ForEach("src", [&](const std::string& name) {
                               return Line(name[0] == 'l' ? '}' : '+', W("dst/" + name));
                           }) + Totals(3, 3, "0", 0));
    EXPECT_EQ(Listing("dst"), Tree({FileEntry("cr\rname.txt", "new cr\rname.txt", kNew),
                                    FileEntry("lf\nname.txt", "new lf\nname.txt", kNew),
                                    FileEntry("back\\slash.txt", "new back\\slash.txt", kNew)}));
    const RunResult again = Run({W("src") + Sep() + "*.*", W("dst"), Opt("mz")});
    EXPECT_EQ(again.out, Header(W("src"), "*.*", W("dst"), Opt("MZ")) + Totals(0, 3, "0", 0));
}

}  // namespace
}  // namespace zunda_test

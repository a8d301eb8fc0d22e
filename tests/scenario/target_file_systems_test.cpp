// The targets people plug in: an exFAT stick through exfat-fuse and an NTFS
// drive through ntfs-3g, each an image in the test tree on a loop device,
// for both builds. A first backup, then runs that transfer nothing: the
// copies keep their times. Two names that differ only in letter case meet
// one entry where the target ignores case (under Wine every target does,
// a plain folder too), and names the target cannot hold are warned.
#include "scenario/fault_support.h"

namespace zunda_test {
namespace {

const timespec kOld = At(2020, 1, 2, 10, 0, 0);

// Runs a tool with its output into a file; its exit code, or -1.
int RunTool(const std::vector<std::string>& argv, const std::string& outPath, std::string* out = nullptr) {
    RunRequest request;
    request.binary = argv.at(0);
    request.wine = false;
    request.args.assign(argv.begin() + 1, argv.end());
    request.env = ThisEnvironment();
    request.outPath = outPath;
    request.timeout = std::chrono::seconds(60);
    request.poll = std::chrono::milliseconds(10);
    const RunOutcome run = RunBinary(request);
    if (out != nullptr) *out = run.out;
    return run.failure.empty() ? run.exitCode : -1;
}

// A file system image made in the test tree, on a loop device, mounted at a
// directory; unmounted and detached when it goes, whatever happened.
class MountedImage {
public:
    MountedImage(const std::string& image, const std::string& at, const std::vector<std::string>& mkfs,
                 const std::vector<std::string>& mount, const std::string& log)
        : at_(at), log_(log) {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(64) << 20) != 0) {
            if (fd >= 0) ::close(fd);
            failure = "no image file";
            return;
        }
        ::close(fd);
        std::vector<std::string> make = mkfs;
        make.push_back(image);
        if (RunTool(make, log_) != 0) {
            failure = make[0] + " failed: " + SlurpFile(log_);
            return;
        }
        std::string device;
        if (RunTool({"losetup", "--find", "--show", image}, log_, &device) != 0) {
            failure = "no loop device: " + device;
            return;
        }
        while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
        device_ = device;
        std::vector<std::string> attach = mount;
        attach.push_back(device_);
        attach.push_back(at_);
        if (RunTool(attach, log_) != 0) {
            failure = attach[0] + " failed: " + SlurpFile(log_);
            return;
        }
        mounted_ = true;
    }
    ~MountedImage() {
        // A FUSE file system may still be busy for a moment after the run.
        for (int i = 0; mounted_ && i < 50; ++i) {
            if (RunTool({"umount", at_}, log_) == 0) mounted_ = false;
            if (mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (mounted_) RunTool({"umount", "-l", at_}, log_);
        if (!device_.empty()) RunTool({"losetup", "-d", device_}, log_);
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    std::string failure;  // why it is not mounted

private:
    std::string at_;
    std::string log_;
    std::string device_;
    bool mounted_ = false;
};

using TargetFileSystems = FaultTest;

// Why images cannot be mounted here, or "".
std::string NoImages() {
    if (!IsRoot()) return "loop devices need root";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "this machine has no loop devices";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "this machine has no /dev/fuse";
    return "";
}

TEST_F(TargetFileSystems, ExfatAndNtfsImages) {
    if (!NoImages().empty()) GTEST_SKIP() << "NOTICE: exFAT and NTFS targets not tested: " << NoImages();
    struct Case {
        const char* name;
        std::vector<std::string> mkfs, mount;
        bool ignoresCase;    // Readme.txt and readme.txt are one entry
        bool refusesColons;  // ":" and "?" cannot be in a name
    } cases[] = {
        {"exFAT", {"mkfs.exfat"}, {"mount.exfat-fuse"}, true, true},
        // ntfs-3g keeps the POSIX name space: both letter cases, any name.
        {"NTFS", {"mkfs.ntfs", "-F", "-Q"}, {"ntfs-3g"}, false, false},
    };
    const std::vector<std::string> names = {"a.txt", "Readme.txt", "readme.txt", "a:b.txt", "what?.txt"};
    for (const auto& name : names) MakeFile("src/" + name, "content of " + name, kOld);
    MakeFile("src/sub/b.txt", "content of b", kOld);
    const std::string src = W("src");

    std::string notTested;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (RunTool({"which", c.mkfs[0], c.mount[0]}, Base() + "/io/which") != 0) {
            ADD_FAILURE() << c.mkfs[0] << " or " << c.mount[0] << " missing: tools/install-deps.sh installs them";
            continue;
        }
        const std::string top = std::string(c.name) == "exFAT" ? "exfat" : "ntfs";
        MakeDir(top);
        MountedImage image(Base() + "/" + top + ".img", Abs(top), c.mkfs, c.mount, Base() + "/io/" + top + ".log");
        if (!image.failure.empty()) {
            notTested += std::string(" ") + c.name + ": " + image.failure;
            continue;
        }
        const std::string dst = W(top);

        // Under Wine every target ignores case, and a ":" or "?" never
        // reaches a file call: the copy of "a:b.txt" cannot be made, the
        // source "what?.txt" cannot be opened.
        const bool ignoresCase = c.ignoresCase || Wine();
        auto refusal = [&](const std::string& name) -> std::string {
            if (Wine() && name == "a:b.txt") return Warning("Unable to write : " + In(src, name));
            if (Wine() && name == "what?.txt") return Warning("Unable to read : " + In(src, name));
            if (c.refusesColons && (name == "a:b.txt" || name == "what?.txt"))
                return Warning("Unable to write : " + In(src, name));
            return "";
        };
        // Each name in the source's order: its line and warning, and
        // whether it is copied. Of the two letter cases, the first is.
        auto files = [&](bool firstRun, int& copied, int& errors) {
            std::string text;
            bool caseSeen = false;
            for (const auto& name : SearchOrder("src")) {
                if (name == "sub") continue;
                const bool clash = ignoresCase && (name == "Readme.txt" || name == "readme.txt") && caseSeen;
                if (name == "Readme.txt" || name == "readme.txt") caseSeen = true;
                if (clash) {
                    text += Warning("Unable to copy: " + In(src, name) + " ---> " + In(dst, name));
                    ++errors;
                } else if (!refusal(name).empty()) {
                    text += Line('+', In(dst, name)) + refusal(name);
                    ++errors;
                } else if (firstRun) {
                    text += Line('+', In(dst, name));
                    ++copied;
                }
            }
            return text;
        };
        int copied = 0, errors = 0;
        const std::string expected = Header(src, "*.*", dst, Opt("US")) + files(true, copied, errors) +
                                     Mkdir(In(dst, "sub")) + Line('+', In(dst, "sub" + Sep() + "b.txt"));
        const RunResult first = Run({src + Sep() + "*.*", dst, Opt("us")});
        EXPECT_EQ(first.out, expected + Totals(copied + 1, 6, "0", errors)) << first;

        std::vector<std::string> tree = {"sub/", FileEntry("sub/b.txt", "content of b", kOld)};
        bool caseSeen = false;
        for (const auto& name : SearchOrder("src")) {
            if (name == "sub") continue;
            const bool isCase = name == "Readme.txt" || name == "readme.txt";
            if ((isCase && caseSeen && ignoresCase) || !refusal(name).empty()) continue;
            caseSeen = caseSeen || isCase;
            tree.push_back(FileEntry(name, "content of " + name, kOld));
        }
        EXPECT_EQ(Listing(top), Tree(tree)) << "the copies keep their content and their time";

        // Nothing is copied again, whether updating or mirroring; only the
        // names the target cannot take are tried again.
        for (const char* codes : {"us", "ms"}) {
            SCOPED_TRACE(codes);
            std::string upper = codes;
            for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            int again = 0, againErrors = 0;
            const std::string text = files(false, again, againErrors);
            const RunResult run = Run({src + Sep() + "*.*", dst, Opt(codes)});
            EXPECT_EQ(run.out, Header(src, "*.*", dst, Opt(upper)) + text + Totals(0, 6, "0", againErrors)) << run;
            EXPECT_EQ(Listing(top), Tree(tree));
        }
    }
    if (!notTested.empty()) GTEST_SKIP() << "NOTICE: targets not tested:" << notTested;
}

// A mirror's source on a file system that ignores letter case (exFAT): a
// target name that a source file answers to in another letter case is
// found there and kept, though the source's listing holds only the other
// spelling; what the source lacks goes.
TEST_F(TargetFileSystems, AMirrorKeepsWhatASourceThatIgnoresCaseHoldsInAnotherCase) {
    if (!NoImages().empty()) GTEST_SKIP() << "NOTICE: an exFAT source not tested: " << NoImages();
    MakeDir("exfat");
    MountedImage image(Base() + "/exfat.img", Abs("exfat"), {"mkfs.exfat"}, {"mount.exfat-fuse"},
                       Base() + "/io/exfat.log");
    if (!image.failure.empty()) GTEST_SKIP() << "NOTICE: an exFAT source not tested: " << image.failure;
    MakeFile("exfat/src/Readme.txt", "readme", kOld);
    MakeFile("exfat/src/other.txt", "other", kOld);
    MakeFile("dst/README.TXT", "readme", kOld);
    MakeFile("dst/other.txt", "other", kOld);
    MakeFile("dst/gone.txt", "gone", kOld);
    const std::string dst = W("dst");
    const RunResult run = Run({W("exfat/src") + Sep() + "*.*", dst, Opt("msz")});
    EXPECT_NE(run.out.find("*DELETE: " + In(dst, "gone.txt")), std::string::npos) << run;
    EXPECT_EQ(run.out.find("*DELETE: " + In(dst, "README.TXT")), std::string::npos) << run;
    EXPECT_FALSE(Exists("dst/gone.txt"));
    // Under Wine the target ignores case too: its copy takes the source's name.
    EXPECT_TRUE(Exists("dst/README.TXT") || (Wine() && Exists("dst/Readme.txt")));
}

// A plain folder ignores letter case under Wine, whatever the file system:
// the second of Readme.txt and readme.txt is warned on every run and never
// copied over the first one's copy, though one of them is newer than it.
// Where the target tells letter case apart, both are copied once.
TEST_F(TargetFileSystems, LetterCaseClashInAPlainFolder) {
    const timespec kNew = At(2020, 1, 2, 12, 0, 0);
    MakeFile("src/Readme.txt", "upper", kOld);
    MakeFile("src/readme.txt", "lower", kNew);
    MakeDir("dst");
    const bool ignoresCase = Wine() || Exists("src/README.TXT");
    const std::vector<std::string> order = SearchOrder("src");
    ASSERT_EQ(order.size(), 2u);
    const std::string src = W("src"), dst = W("dst");
    const std::string clash = Warning("Unable to copy: " + In(src, order[1]) + " ---> " + In(dst, order[1]));
    auto entry = [&](const std::string& name) {
        return name == "Readme.txt" ? FileEntry(name, "upper", kOld) : FileEntry(name, "lower", kNew);
    };
    const std::string tree = ignoresCase ? Tree({entry(order[0])}) : Tree({entry(order[0]), entry(order[1])});

    const RunResult first = Run({src + Sep() + "*.*", dst, Opt("us")});
    EXPECT_EQ(first.out,
              Header(src, "*.*", dst, Opt("US")) + Line('+', In(dst, order[0])) +
                  (ignoresCase ? clash + Totals(1, 2, "0", 1) : Line('+', In(dst, order[1])) + Totals(2, 2, "0", 0)))
        << first;
    EXPECT_EQ(Listing("dst"), tree);
    for (const std::string codes : {"us", "ms"}) {
        SCOPED_TRACE(codes);
        const std::string upper = codes == "us" ? "US" : "MS";
        const RunResult again = Run({src + Sep() + "*.*", dst, Opt(codes)});
        EXPECT_EQ(again.out, Header(src, "*.*", dst, Opt(upper)) +
                                 (ignoresCase ? clash + Totals(0, 2, "0", 1) : Totals(0, 2, "0", 0)))
            << again;
        EXPECT_EQ(again.exitCode, ignoresCase ? 2 : 0);
        EXPECT_EQ(Listing("dst"), tree);
    }
}

// A source file and directory renamed only in letter case, on a target that
// ignores case (top): the target's copies take the new names, silently, the
// file with its new content, and a test run changes nothing. Under -us and
// -ms, each on a tree of its own.
class RenameByLetterCase : public FaultTest {
protected:
    void Check(const std::string& top);
};

void RenameByLetterCase::Check(const std::string& top) {
    const timespec kNew = At(2020, 1, 2, 12, 0, 0);
    for (const std::string codes : {"us", "ms"}) {
        SCOPED_TRACE(codes);
        const std::string upper = codes == "us" ? "US" : "MS";
        const std::string srcRel = "src-" + codes, dstRel = top + "/" + codes;
        MakeFile(srcRel + "/Readme.txt", "first", kOld);
        MakeFile(srcRel + "/Photos/a.txt", "a", kOld);
        MakeDir(dstRel);
        const std::string src = W(srcRel), dst = W(dstRel);
        auto run = [&](const std::string& options) { return Run({src + Sep() + "*.*", dst, Opt(options)}); };
        const RunResult seed = run(codes);
        ASSERT_EQ(seed.exitCode, 0) << seed;

        ASSERT_EQ(::rename(Abs(srcRel + "/Readme.txt").c_str(), Abs(srcRel + "/README.txt").c_str()), 0);
        ASSERT_EQ(::rename(Abs(srcRel + "/Photos").c_str(), Abs(srcRel + "/PHOTOS").c_str()), 0);
        MakeFile(srcRel + "/README.txt", "second", kNew);
        const std::string before = Listing(dstRel);

        const RunResult trial = run(codes + "o");
        EXPECT_EQ(trial.out, Header(src, "*.*", dst, Opt(upper + "O")) + WaitLine() +
                                 TestLine(In(src, "README.txt"), '}', In(dst, "README.txt")) + Totals(1, 2, "0", 0) +
                                 WaitLine())
            << trial;
        EXPECT_EQ(Listing(dstRel), before) << "a test run renames nothing";

        const RunResult renamed = run(codes);
        EXPECT_EQ(renamed.out,
                  Header(src, "*.*", dst, Opt(upper)) + Line('}', In(dst, "README.txt")) + Totals(1, 2, "0", 0))
            << renamed;
        EXPECT_EQ(renamed.exitCode, 0);
        const std::string after =
            Tree({"PHOTOS/", FileEntry("PHOTOS/a.txt", "a", kOld), FileEntry("README.txt", "second", kNew)});
        EXPECT_EQ(Listing(dstRel), after);

        const RunResult again = run(codes);
        EXPECT_EQ(again.out, Header(src, "*.*", dst, Opt(upper)) + Totals(0, 2, "0", 0)) << again;
        EXPECT_EQ(Listing(dstRel), after);
    }
}

// Every plain folder ignores letter case under Wine; natively only the
// exFAT image below does.
TEST_F(RenameByLetterCase, InAPlainFolder) {
    MakeFile("probe/a", "", kOld);
    if (!Wine() && !Exists("probe/A")) GTEST_SKIP() << "this folder tells letter case apart";
    MakeDir("dst");
    Check("dst");
}

TEST_F(RenameByLetterCase, OnExfat) {
    if (!NoImages().empty()) GTEST_SKIP() << "NOTICE: exFAT target not tested: " << NoImages();
    if (RunTool({"which", "mkfs.exfat", "mount.exfat-fuse"}, Base() + "/io/which") != 0)
        FAIL() << "mkfs.exfat or mount.exfat-fuse missing: tools/install-deps.sh installs them";
    MakeDir("exfat");
    MountedImage image(Base() + "/exfat.img", Abs("exfat"), {"mkfs.exfat"}, {"mount.exfat-fuse"},
                       Base() + "/io/exfat.log");
    if (!image.failure.empty()) GTEST_SKIP() << "NOTICE: exFAT target not tested: " << image.failure;
    Check("exfat");
}

}  // namespace
}  // namespace zunda_test

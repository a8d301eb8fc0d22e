/*
 * Runs the platform's whole-file calls on real entries in a temporary tree: opening and reading,
 * writing text, and copying mode bits. The tests build their entries with plain system calls, act
 * through the platform object, and check mostly with raw reads and stat, so that its own answers
 * are not the only proof. Where permission bits decide the outcome, the calls run as an ordinary
 * user.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"
#include "unit/text_file_support.h"

namespace zunda {
namespace {

using posix_test::ReadFile;
using posix_test::WriteFile;
using zunda_test::TempTree;

class PosixFileIo : public ::testing::Test {
protected:
    // The platform takes wide paths and the system calls here take native ones; this gives the
    // wide form of the same entry.
    std::wstring At(const std::string& name) { return FromNative(tree / name); }

    TempTree tree;
    PosixPlatform os;
};

TEST_F(PosixFileIo, OpenForReadTakesRegularFilesOnly) {
    WriteFile(tree / "f", "12345");
    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((tree / "dir").c_str(), 0755), 0);
    SourceInfo info;
    FileHandle unopened = kNoFile;
    FileHandle fd = kNoFile;
    ASSERT_EQ(os.OpenForRead(At("f"), fd, info), Error::None);
    EXPECT_EQ(info.size, 5u);
    EXPECT_TRUE(info.haveTime);
    char buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(os.Read(fd, buffer, sizeof buffer, got), Error::None);
    EXPECT_EQ(std::string(buffer, got), "12345");
    // The end of the file is no error: the read succeeds with zero bytes, so a caller has to stop
    // on the count.
    EXPECT_EQ(os.Read(fd, buffer, sizeof buffer, got), Error::None);
    EXPECT_EQ(got, 0u);
    os.Close(fd);
    // Nothing writes to the fifo, so an open that waited for a writer would hang here instead of
    // failing.
    EXPECT_NE(os.OpenForRead(At("fifo"), unopened, info), Error::None);
    EXPECT_NE(os.OpenForRead(At("dir"), unopened, info), Error::None);
    EXPECT_EQ(os.OpenForRead(At("missing"), unopened, info), Error::NotFound);
}

TEST_F(PosixFileIo, TextFilesAreUtf8WithEscapedBytesWrittenBack) {
    // U+00E9 becomes the two bytes C3 A9. U+DCFF stands for the single byte FF, which is not valid
    // UTF-8: 0xDC00 plus the byte. The line end must pass through as it is.
    const std::wstring text = L"caf\u00E9 \xDCFF\r\n";
    ASSERT_EQ(os.WriteTextFile(At("t.txt"), text), Error::None);
    EXPECT_EQ(ReadFile(tree / "t.txt"), "caf\xC3\xA9 \xFF\r\n");
    std::wstring back;
    ASSERT_TRUE(testing::ReadWholeText(os, At("t.txt"), back));
    EXPECT_EQ(back, text);

    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(testing::ReadWholeText(os, At("fifo"), back));
    EXPECT_FALSE(testing::ReadWholeText(os, At("missing"), back));
    // The write makes no folder on the way.
    EXPECT_NE(os.WriteTextFile(At("missing/t.txt"), text), Error::None);
}

// A text file is replaced whole where it can be; a link, a file with a
// second name and a file in a folder that takes no new name are written
// where they are, and a file that may not be written stays as it was.
TEST_F(PosixFileIo, TextFilesReplacedWholeOrWrittenWhereTheyAre) {
    for (const char* dir : {"plain", "locked", "out"}) ASSERT_EQ(mkdir((tree / dir).c_str(), 0755), 0);
    WriteFile(tree / "plain/report.txt", "old");
    WriteFile(tree / "plain/readonly.txt", "old", 0444);
    WriteFile(tree / "out/shown.txt", "old");
    ASSERT_EQ(symlink("../out/shown.txt", (tree / "plain/link.txt").c_str()), 0);
    WriteFile(tree / "plain/linked.txt", "old");
    ASSERT_EQ(link((tree / "plain/linked.txt").c_str(), (tree / "out/other.txt").c_str()), 0);
    WriteFile(tree / "locked/report.txt", "old");
    posix_test::GiveToUnprivileged(tree.Root().string());
    // Mode 0555 lets the report be reached but no new name be made beside it, which rules out
    // writing a new file and renaming it into place.
    ASSERT_EQ(chmod((tree / "locked").c_str(), 0555), 0);
    // Root passes over permission bits, so as root neither the 0444 file nor the 0555 folder would
    // refuse anything.
    const auto said = posix_test::AsUnprivileged([&] {
        std::string result;
        for (const char* name : {"plain/report.txt", "plain/readonly.txt", "plain/link.txt", "plain/linked.txt",
                                 "locked/report.txt"}) {
            result += std::string(name) + "=" + std::to_string(int(os.WriteTextFile(At(name), L"new"))) + " ";
        }
        return result;
    });
    chmod((tree / "locked").c_str(), 0755);
    const std::string none = std::to_string(int(Error::None)), denied = std::to_string(int(Error::AccessDenied));
    EXPECT_EQ(said, "plain/report.txt=" + none + " plain/readonly.txt=" + denied + " plain/link.txt=" + none +
                        " plain/linked.txt=" + none + " locked/report.txt=" + none + " ");
    EXPECT_EQ(ReadFile(tree / "plain/report.txt"), "new");
    EXPECT_EQ(ReadFile(tree / "plain/readonly.txt"), "old");
    EXPECT_EQ(ReadFile(tree / "out/shown.txt"), "new");
    // This is the second name of linked.txt. A rename over linked.txt would have left the old text
    // here.
    EXPECT_EQ(ReadFile(tree / "out/other.txt"), "new");
    EXPECT_EQ(ReadFile(tree / "locked/report.txt"), "new");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and miss a link replaced by a plain
    // file.
    ASSERT_EQ(lstat((tree / "plain/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Nothing but the files themselves.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree / "plain"))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "linked.txt", "readonly.txt", "report.txt"}));
}

// Permission bits together with set-user-ID, set-group-ID and sticky. A failed stat gives 0, which
// matches no mode expected here.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode comes from the record OpenForRead filled; set-user-ID and
// set-group-ID stay only where the copy's owner and group are the source's.
TEST_F(PosixFileIo, CopyAttributesGivesTheRecordsModeBits) {
    WriteFile(tree / "src", "x", 0640);
    // Unlike the mode given at creation, chmod is not cut by the umask.
    ASSERT_EQ(chmod((tree / "src").c_str(), 0751), 0);
    SourceInfo opened;
    FileHandle source = kNoFile;
    ASSERT_EQ(os.OpenForRead(At("src"), source, opened), Error::None);
    os.Close(source);
    ASSERT_TRUE(opened.haveAttributes);
    EXPECT_EQ(opened.attributes, 0751u);
    EXPECT_EQ(opened.owner, getuid());

    // The foreign ids only go into the record; no file is given to them.
    const unsigned me = getuid(), mine = getgid(), other = me + 1, others = mine + 1;
    // The copy belongs to the user running the test, so 04755 keeps its set-user-ID bit for owner
    // me and becomes 0755 for other. The sticky bit in 01777 stays whoever the owner is.
    struct Case {
        unsigned mode, owner, group, copied;
    } cases[] = {
        {opened.attributes, opened.owner, opened.group, 0751},
        {04755, me, mine, 04755},
        {02750, me, mine, 02750},
        {04755, other, mine, 0755},
        {02750, me, others, 0750},
        {06711, other, others, 0711},
        {01777, other, others, 01777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each round starts from a new file with 0600, so a mode left by the round before cannot
        // pass for a copied one.
        WriteFile(tree / "dst", "x", 0600);
        SourceInfo info;
        info.attributes = c.mode;
        info.owner = c.owner;
        info.group = c.group;
        info.haveAttributes = true;
        const int target = open((tree / "dst").c_str(), O_WRONLY);
        EXPECT_EQ(os.CopyAttributes(info, target), Error::None);
        close(target);
        EXPECT_EQ(ModeOf(tree / "dst"), c.copied);
        unlink((tree / "dst").c_str());
    }
}

}  // namespace
}  // namespace zunda

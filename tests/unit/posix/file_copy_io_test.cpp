/*
 * Runs PosixPlatform's file calls on real files in a temporary tree and checks what is left on
 * disk with plain POSIX calls. CreateTempBeside and OpenForRead hand out descriptors that go
 * through Write or Read and end in Close. At turns a name in the tree into the wide path the
 * platform takes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"
#include "unit/text_file_support.h"

namespace zunda {
namespace {

using posix_test::Exists;
using posix_test::ReadFile;
using posix_test::WriteFile;
using zunda_test::TempTree;

class PosixFileIo : public ::testing::Test {
protected:
    std::wstring At(const std::string& name) { return FromNative(tree / name); }

    TempTree tree;
    PosixPlatform os;
};

TEST_F(PosixFileIo, TempBesideIsExclusiveAndClearsALeftover) {
    WriteFile(tree / "outside", "keep");
    // A leftover of a killed run, here a link that a careless create would
    // write through.
    ASSERT_EQ(symlink("outside", (tree / ".t.txt.zunda-tmp").c_str()), 0);
    std::wstring temp;
    const FileHandle fd = os.CreateTempBeside(At("t.txt"), temp);
    ASSERT_NE(fd, kNoFile);
    EXPECT_EQ(temp, At(".t.txt.zunda-tmp"));
    std::size_t written = 0;
    EXPECT_TRUE(os.Write(fd, "new", 3, written));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(os.Close(fd));
    EXPECT_EQ(ReadFile(tree / "outside"), "keep");
    struct stat st;
    // lstat looks at the name itself; with stat, a link left in place would pass as the regular
    // file it points to.
    ASSERT_EQ(lstat((tree / ".t.txt.zunda-tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PosixFileIo, TempBesideALongNameUsesAHash) {
    // The usual form adds a dot in front and .zunda-tmp behind: 1 + 250 + 10 = 261 bytes, over the
    // 255 that common file systems allow for a name.
    const std::string name(250, 'n');
    std::wstring temp;
    const FileHandle fd = os.CreateTempBeside(At(name), temp);
    ASSERT_NE(fd, kNoFile);
    os.Close(fd);
    const std::string native = NativePath(temp);
    const std::string prefix = tree / ".zunda-tmp-";
    ASSERT_EQ(native.compare(0, prefix.size(), prefix), 0) << native;
    EXPECT_EQ(native.size(), prefix.size() + 16);
    EXPECT_TRUE(Exists(native));
}

TEST_F(PosixFileIo, OpenForReadTakesRegularFilesOnly) {
    WriteFile(tree / "f", "12345");
    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((tree / "dir").c_str(), 0755), 0);
    SourceInfo info;
    const FileHandle fd = os.OpenForRead(At("f"), info);
    ASSERT_NE(fd, kNoFile);
    EXPECT_EQ(info.size, 5u);
    EXPECT_TRUE(info.haveTime);
    char buffer[16];
    std::size_t got = 0;
    EXPECT_TRUE(os.Read(fd, buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), "12345");
    EXPECT_TRUE(os.Read(fd, buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);
    os.Close(fd);
    // A plain blocking open of a fifo waits for a writer, and none comes here, so such an open
    // would hang the test, not fail it.
    EXPECT_EQ(os.OpenForRead(At("fifo"), info), kNoFile);
    EXPECT_EQ(os.OpenForRead(At("dir"), info), kNoFile);
    EXPECT_EQ(os.OpenForRead(At("missing"), info), kNoFile);
}

TEST_F(PosixFileIo, PutInPlaceReplacesALinkItself) {
    WriteFile(tree / "outside", "keep");
    WriteFile(tree / "new", "new");
    ASSERT_EQ(symlink("outside", (tree / "target").c_str()), 0);
    EXPECT_TRUE(os.PutInPlace(At("new"), At("target")));
    EXPECT_EQ(ReadFile(tree / "target"), "new");
    // Reading target follows links and would give "new" even if the data had gone through the
    // link; only this check shows that the link itself was replaced.
    EXPECT_EQ(ReadFile(tree / "outside"), "keep");
}

TEST_F(PosixFileIo, TextFilesAreUtf8WithEscapedBytesWrittenBack) {
    // The lone surrogate DCFF stands for the raw byte FF, which is not valid UTF-8; U+00E9 becomes
    // the two bytes C3 A9, and CR LF passes unchanged.
    const std::wstring text = L"caf\u00E9 \xDCFF\r\n";
    ASSERT_TRUE(os.WriteTextFile(At("t.txt"), text));
    EXPECT_EQ(ReadFile(tree / "t.txt"), "caf\xC3\xA9 \xFF\r\n");
    std::wstring back;
    ASSERT_TRUE(testing::ReadWholeText(os, At("t.txt"), back));
    EXPECT_EQ(back, text);

    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(testing::ReadWholeText(os, At("fifo"), back));
    EXPECT_FALSE(testing::ReadWholeText(os, At("missing"), back));
    EXPECT_FALSE(os.WriteTextFile(At("missing/t.txt"), text));
}

}  // namespace
}  // namespace zunda

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::wstring At(const std::string& name) { return FromNative(tree / name); }

    TempTree tree;
    PosixPlatform os;
};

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
    EXPECT_EQ(os.OpenForRead(At("fifo"), info), kNoFile);
    EXPECT_EQ(os.OpenForRead(At("dir"), info), kNoFile);
    EXPECT_EQ(os.OpenForRead(At("missing"), info), kNoFile);
}

TEST_F(PosixFileIo, TextFilesAreUtf8WithEscapedBytesWrittenBack) {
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

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(PosixFileIo, CopyAttributesCopiesThePermissionBits) {
    WriteFile(tree / "src", "x", 0640);
    WriteFile(tree / "dst", "x", 0600);
    ASSERT_EQ(chmod((tree / "src").c_str(), 0751), 0);
    const int source = open((tree / "src").c_str(), O_RDONLY);
    const int target = open((tree / "dst").c_str(), O_WRONLY);
    EXPECT_TRUE(os.CopyAttributes(FromNative(tree / "src"), source, target));
    close(source);
    close(target);
    EXPECT_EQ(ModeOf(tree / "dst"), 0751u);
}

}  // namespace
}  // namespace zunda

// The file operations a copy is made of, on a real tree: the exclusive temp
// file beside the target, the stamp and attributes, the replacement, and
// moves that never replace.
#include <gtest/gtest.h>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace zunda {
namespace {

using win32_test::Exists;
using win32_test::FileBytes;
using zunda_test::TempTree;

class Win32FileCopyIo : public ::testing::Test {
protected:
    // A missing path gives INVALID_FILE_ATTRIBUTES, which equals none of the attribute sets
    // compared below.
    DWORD Attributes(const std::wstring& relative) { return GetFileAttributesW(tree.At(relative).c_str()); }

    Win32Platform os;
    TempTree tree;
};

// Walks through a whole copy in order: open the source, create the temp file, move the bytes,
// stamp the time, copy the attributes, close both handles and put the temp file in place.
TEST_F(Win32FileCopyIo, CopyThroughATempFileReplacesTheTarget) {
    tree.PutFile(L"source.txt", "new content");
    tree.PutFile(L"target.txt", "old");
    SetFileAttributesW(tree.At(L"source.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    SourceInfo info;
    const FileHandle source = os.OpenForRead(tree.At(L"source.txt"), info);
    ASSERT_NE(source, kNoFile);
    EXPECT_TRUE(info.haveTime);
    EXPECT_EQ(info.size, 11u);

    std::wstring tempPath;
    const FileHandle temp = os.CreateTempBeside(tree.At(L"target.txt"), tempPath);
    ASSERT_NE(temp, kNoFile);
    // The temp file lies in the target's own directory, so both are on one volume and the
    // replacement can be a rename.
    EXPECT_EQ(tempPath, tree.At(L"~target.txt.zunda-tmp"));
    EXPECT_TRUE(Attributes(L"~target.txt.zunda-tmp") & FILE_ATTRIBUTE_HIDDEN);

    char buffer[64];
    std::size_t got = 0;
    std::size_t written = 0;
    ASSERT_TRUE(os.Read(source, buffer, sizeof buffer, got));
    EXPECT_EQ(got, 11u);
    ASSERT_TRUE(os.Write(temp, buffer, got, written));
    EXPECT_EQ(written, got);
    // The end of the file is a successful read of 0 bytes, which keeps it apart from a read error.
    ASSERT_TRUE(os.Read(source, buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);

    FileTime stamped = 0;
    ASSERT_TRUE(os.TwoSecondStamp(info.lastWrite, stamped));
    // The time is set after the last write, because writing again would move it.
    EXPECT_TRUE(os.SetTime(temp, stamped));
    EXPECT_TRUE(os.CopyAttributes(tree.At(L"source.txt"), source, temp, tempPath));
    // Both handles are closed before the replacement, since an open handle that does not share
    // deletion blocks a rename on Windows.
    EXPECT_TRUE(os.Close(temp));
    EXPECT_TRUE(os.Close(source));
    ASSERT_TRUE(os.PutInPlace(tempPath, tree.At(L"target.txt")));

    EXPECT_EQ(FileBytes(tree.At(L"target.txt")), "new content");
    EXPECT_FALSE(Exists(tempPath));
    // The source's attributes replace the temp file's hidden one.
    EXPECT_EQ(Attributes(L"target.txt"), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
    FileTime time = 0;
    ASSERT_TRUE(os.GetLastWriteTime(tree.At(L"target.txt"), time));
    // The replacement carries the temp file's stamp along, and the old target's time is gone.
    EXPECT_EQ(time, stamped);
}

TEST_F(Win32FileCopyIo, TempFileIsCreatedNewAndClearsALeftover) {
    // A killed run left a read-only temp file with content behind.
    tree.PutFile(L"~a.txt.zunda-tmp", "leftover");
    // Windows refuses to overwrite or normally delete a read-only file, so the leftover's
    // attributes have to be cleared before a new temp file can take the name.
    SetFileAttributesW(tree.At(L"~a.txt.zunda-tmp").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    std::wstring tempPath;
    const FileHandle temp = os.CreateTempBeside(tree.At(L"a.txt"), tempPath);
    ASSERT_NE(temp, kNoFile);
    EXPECT_EQ(FileBytes(tempPath), "");

    // One still open is never written through.
    std::wstring second;
    // While the first handle is open, a second request for the same target fails instead of
    // sharing the file.
    EXPECT_EQ(os.CreateTempBeside(tree.At(L"a.txt"), second), kNoFile);
    EXPECT_TRUE(os.Close(temp));
}

TEST_F(Win32FileCopyIo, TempNameOfALongNameStaysWithinLimits) {
    // With "~" in front and the ten characters of ".zunda-tmp" behind, 250 would become 261, over
    // the 255 a file name may have, so the name has to be shortened.
    const std::wstring longName(250, L'x');
    tree.PutFile(longName, "x");
    std::wstring tempPath;
    const FileHandle temp = os.CreateTempBeside(tree.At(longName), tempPath);
    ASSERT_NE(temp, kNoFile);
    EXPECT_TRUE(os.Close(temp));
    // The extra 1 skips the separator after the root.
    const std::wstring name = tempPath.substr(tree.Root().wstring().size() + 1);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name[0], L'~');
    // The two long names differ in their last character alone, so cutting them off would give both
    // the same temp file. The temp name must still tell them apart.
    EXPECT_NE(TempNameBeside(tree.At(longName + L"y")), tempPath);
}

TEST_F(Win32FileCopyIo, OpenForReadOfWhatIsNoFileFails) {
    SourceInfo info;
    tree.MakeDir(L"sub");
    EXPECT_EQ(os.OpenForRead(tree.At(L"missing.txt"), info), kNoFile);
    // A directory is refused just like a missing file.
    EXPECT_EQ(os.OpenForRead(tree.At(L"sub"), info), kNoFile);
    // A device opens, but is never read: it may wait for ever.
    EXPECT_EQ(os.OpenForRead(L"\\\\.\\NUL", info), kNoFile);
    EXPECT_EQ(os.OpenTextFile(L"\\\\.\\NUL"), nullptr);
    EXPECT_FALSE(os.WriteTextFile(L"\\\\.\\NUL", L"into the device"));
}

TEST_F(Win32FileCopyIo, SetArchiveOnlyClearsProtectionAndTellsTheError) {
    tree.PutFile(L"locked.txt", "x");
    SetFileAttributesW(tree.At(L"locked.txt").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // The result is a Win32 error code, with 0 for success.
    EXPECT_EQ(os.SetArchiveOnly(tree.At(L"locked.txt")), 0);
    // The old attributes are replaced, not added to: read-only, hidden and system are gone and
    // archive is set.
    EXPECT_EQ(Attributes(L"locked.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(os.SetArchiveOnly(tree.At(L"missing.txt")), ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32FileCopyIo, RemoveFileTakesAReadOnlyFile) {
    tree.PutFile(L"ro.txt", "x");
    SetFileAttributesW(tree.At(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // The read-only attribute must not stop the removal, although a plain delete on Windows is
    // refused for such a file.
    EXPECT_TRUE(os.RemoveFile(tree.At(L"ro.txt")));
    EXPECT_FALSE(Exists(tree.At(L"ro.txt")));
    // Removing a file that is already gone reports failure.
    EXPECT_FALSE(os.RemoveFile(tree.At(L"ro.txt")));
    tree.MakeDir(L"dir");
    EXPECT_FALSE(os.RemoveFile(tree.At(L"dir")));
}

}  // namespace
}  // namespace zunda

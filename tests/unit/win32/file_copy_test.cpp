// The file operations a copy is made of, on a real tree: the exclusive temp
// file in the target directory, the stamp and attributes, the replacement,
// and moves that never replace.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace zunda {
namespace {

using win32_test::Exists;
using win32_test::FileBytes;
using zunda_test::TempTree;

// Runs the steps of a file copy against real files: open the source, make a temp file beside the
// target, write it, stamp it, give it the source's attributes and put it in place. A test gets its
// own tree and a TargetDirectory opened on the tree's root. The calls that change the target take
// that directory and a bare name, while opening a source takes a full path. Attributes are read
// back straight from Win32, so the platform's writes are not judged by its own queries.
class Win32FileCopyIo : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies use dir without
    // checking it for null.
    void SetUp() override { ASSERT_EQ(os.OpenTargetRoot(tree.Root().wstring(), dir), Error::None); }
    DWORD Attributes(const std::wstring& relative) { return GetFileAttributesW(tree.At(relative).c_str()); }

    Win32Platform os;
    TempTree tree;
    // Declared last and so destroyed first: the directory is let go of before the tree it lies in
    // and the platform that opened it.
    std::unique_ptr<TargetDirectory> dir;
};

TEST_F(Win32FileCopyIo, CopyThroughATempFileReplacesTheTarget) {
    tree.PutFile(L"source.txt", "new content");
    tree.PutFile(L"target.txt", "old");
    SetFileAttributesW(tree.At(L"source.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    SourceInfo info;
    FileHandle source = kNoFile;
    ASSERT_EQ(os.OpenForRead(tree.At(L"source.txt"), source, info), Error::None);
    EXPECT_TRUE(info.haveTime);
    EXPECT_EQ(info.size, 11u);

    TempFile temp;
    ASSERT_EQ(os.CreateTempFile(*dir, L"target.txt", false, temp), Error::None);
    EXPECT_TRUE(IsTemporaryName(temp.name, WindowsStyle())) << temp.name;
    // The 11 characters are the tilde and the 10 of target.txt. What follows them differs from
    // call to call, so only this start can be compared.
    EXPECT_EQ(temp.name.compare(0, 11, L"~target.txt"), 0) << temp.name;
    EXPECT_TRUE(Attributes(temp.name) & FILE_ATTRIBUTE_HIDDEN);

    char buffer[64];
    std::size_t got = 0;
    std::size_t written = 0;
    ASSERT_EQ(os.Read(source, buffer, sizeof buffer, got), Error::None);
    EXPECT_EQ(got, 11u);
    ASSERT_EQ(os.Write(temp.file, buffer, got, written), Error::None);
    EXPECT_EQ(written, got);
    // The end of the file is no error: the read succeeds with a count of 0, and a copy loop has to
    // stop on that count.
    ASSERT_EQ(os.Read(source, buffer, sizeof buffer, got), Error::None);
    EXPECT_EQ(got, 0u);

    FileTime stamped = 0;
    ASSERT_TRUE(os.TwoSecondStamp(info.lastWrite, stamped));
    // Time and attributes go on through the temp file's handle, before it takes the target's name,
    // so target.txt does not show the new content with a wrong time or as a hidden file.
    EXPECT_EQ(os.SetTime(temp.file, stamped), Error::None);
    EXPECT_EQ(os.CopyAttributes(info, temp.file), Error::None);
    EXPECT_EQ(os.Close(source), Error::None);
    // Kept aside because temp itself is handed to PutInPlace, and the old name is needed
    // afterwards to check that nothing is left under it.
    const std::wstring tempName = temp.name;
    ASSERT_EQ(os.PutInPlace(*dir, temp, L"target.txt"), Error::None);

    EXPECT_EQ(FileBytes(tree.At(L"target.txt")), "new content");
    EXPECT_FALSE(Exists(tree.At(tempName)));
    // The source's attributes replace the temp file's hidden one.
    EXPECT_EQ(Attributes(L"target.txt"), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
    FileTime time = 0;
    ASSERT_EQ(os.GetLastWriteTime(tree.At(L"target.txt"), time), Error::None);
    EXPECT_EQ(time, stamped);
}

// A name that is there, a leftover of the fixed name of before or another
// run's file in the making, is never touched; a discarded temp file is gone.
TEST_F(Win32FileCopyIo, TempFileNeverTakesANameThatIsThere) {
    tree.PutFile(L"~a.txt.zunda-tmp", "leftover");
    SetFileAttributesW(tree.At(L"~a.txt.zunda-tmp").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    TempFile first, second;
    ASSERT_EQ(os.CreateTempFile(*dir, L"a.txt", false, first), Error::None);
    // The first temp file still exists here, so the second call for the same target has to come up
    // with another name.
    ASSERT_EQ(os.CreateTempFile(*dir, L"a.txt", false, second), Error::None);
    EXPECT_NE(first.name, second.name);
    EXPECT_EQ(FileBytes(tree.At(L"~a.txt.zunda-tmp")), "leftover");
    const std::wstring firstName = first.name;
    os.DiscardTempFile(*dir, first);
    EXPECT_FALSE(Exists(tree.At(firstName)));
    ASSERT_EQ(os.PutInPlace(*dir, second, L"a.txt"), Error::None);
    // Nothing was written to the second temp file, so the result is empty. There was no a.txt
    // before either: putting in place also works with nothing to replace.
    EXPECT_EQ(FileBytes(tree.At(L"a.txt")), "");
    EXPECT_EQ(FileBytes(tree.At(L"~a.txt.zunda-tmp")), "leftover");
}

TEST_F(Win32FileCopyIo, TempNameOfALongNameStaysWithinLimits) {
    // A name may have 255 characters. 250 and the tilde leave 4, too few even for an ending like
    // .zunda-tmp, so the long name must be shortened and still be recognised as temporary.
    const std::wstring longName(250, L'x');
    TempFile temp;
    ASSERT_EQ(os.CreateTempFile(*dir, longName, false, temp), Error::None);
    EXPECT_LE(temp.name.size(), 255u);
    EXPECT_EQ(temp.name[0], L'~');
    EXPECT_TRUE(IsTemporaryName(temp.name, WindowsStyle()));
    os.DiscardTempFile(*dir, temp);
}

TEST_F(Win32FileCopyIo, OpenForReadOfWhatIsNoFileFails) {
    SourceInfo info;
    FileHandle unopened = kNoFile;
    tree.MakeDir(L"sub");
    EXPECT_NE(os.OpenForRead(tree.At(L"missing.txt"), unopened, info), Error::None);
    EXPECT_NE(os.OpenForRead(tree.At(L"sub"), unopened, info), Error::None);
    // A device opens, but is never read: it may wait for ever.
    EXPECT_NE(os.OpenForRead(L"\\\\.\\NUL", unopened, info), Error::None);
    std::unique_ptr<TextFile> text;
    EXPECT_EQ(os.OpenTextFile(L"\\\\.\\NUL", text), Error::NotFile);
    EXPECT_EQ(os.WriteTextFile(L"\\\\.\\NUL", L"into the device"), Error::NotFile);
}

TEST_F(Win32FileCopyIo, SetArchiveOnlyClearsProtectionAndTellsTheError) {
    tree.PutFile(L"locked.txt", "x");
    SetFileAttributesW(tree.At(L"locked.txt").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_EQ(os.SetArchiveOnly(*dir, L"locked.txt"), Error::None);
    // Compared whole, not by single bits: all three bits set above must be gone and archive must
    // be the one left.
    EXPECT_EQ(Attributes(L"locked.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(os.SetArchiveOnly(*dir, L"missing.txt"), Error::NotFound);
}

}  // namespace
}  // namespace zunda

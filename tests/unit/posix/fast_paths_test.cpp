// The POSIX fast paths: lookups relative to a directory held open, and the
// kernel's copy. They must answer as the path calls do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::AsUnprivileged;
using posix_test::ReadFile;
using posix_test::WriteFile;
using zunda_test::TempTree;
using Kind = DirectoryHandle::Kind;

// Fixture for the fast path tests. SetUp rebuilds the same small tree for each test: one directory
// with a subdirectory, a regular file, a fifo, and links to a file, to a directory and to nothing.
// The tests get an answer through a held directory or a kernel copy, then compare it with the path
// call or with the bytes expected.
class PosixFastPaths : public ::testing::Test {
protected:
    void SetUp() override {
        tree.MakeDir("dir/sub");
        WriteFile(tree / "dir/file", "file");
        ASSERT_EQ(mkfifo((tree / "dir/fifo").c_str(), 0644), 0);
        // The link targets are relative, so they resolve inside dir itself and do not depend on
        // where the tree lies.
        ASSERT_EQ(symlink("file", (tree / "dir/filelink").c_str()), 0);
        ASSERT_EQ(symlink("sub", (tree / "dir/sublink").c_str()), 0);
        ASSERT_EQ(symlink("gone", (tree / "dir/dangling").c_str()), 0);
    }
    // The platform calls take wide paths while the tree gives native ones, so names are converted
    // here.
    std::wstring At(const std::string& rel) { return FromNative(tree / rel); }

    TempTree tree{"zunda-posix"};
    PosixPlatform os;
};

TEST_F(PosixFastPaths, LookupsInAnOpenDirectoryAnswerAsThePathCalls) {
    // 300 characters is over the 255-byte limit for a name on common file systems. That lookup
    // fails for another reason than absence, so the kind expected is Unknown and not Missing.
    const std::string longName(300, 'n');
    struct Case {
        std::string name;
        Kind kind;
    } cases[] = {
        {"file", Kind::File},       {"sub", Kind::Directory},      {"fifo", Kind::File},
        {"filelink", Kind::File},   {"sublink", Kind::Directory},  {"dangling", Kind::Missing},
        {"missing", Kind::Missing}, {"file/below", Kind::Missing}, {longName, Kind::Unknown},
    };
    const auto dir = os.OpenDirectory(At("dir"), nullptr);
    ASSERT_NE(dir, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(dir->EntryKind(FromNative(c.name)), c.kind) << c.name;
        FileTime byHandle = 0, byPath = 0;
        const Error found = dir->LastWriteTime(FromNative(c.name), byHandle);
        EXPECT_EQ(found, os.GetLastWriteTime(At("dir/" + c.name), byPath)) << c.name;
        // A write time is given for whatever counts as a file, the fifo and the link to a file
        // included. Directories, missing names and the overlong name must all return an error.
        EXPECT_EQ(found == Error::None, c.kind == Kind::File) << c.name;
        if (found == Error::None) {
            EXPECT_EQ(byHandle, byPath) << c.name;
        }
        // This file system tells letter case apart: every name is its own.
        EXPECT_TRUE(dir->HoldsName(FromNative(c.name))) << c.name;
    }
}

// The attributes of a held target directory's entry: those of its path.
TEST_F(PosixFastPaths, AttributesInAHeldDirectoryAreThoseOfThePath) {
    // Unlike dir/file, this entry has a leading dot and no write permission, so the comparison
    // also covers attributes drawn from the name or the mode.
    WriteFile(tree / "dir/.locked", "r", 0444);
    std::unique_ptr<TargetDirectory> held;
    ASSERT_EQ(os.OpenTargetRoot(At("dir"), held), Error::None);
    const std::vector<std::string> names = {
        "file", ".locked", "sub", "fifo", "filelink", "sublink", "dangling", "missing", std::string(300, 'n')};
    for (const std::string& name : names) {
        std::uint32_t in = 0, byPath = 0;
        const Error found = os.GetAttributesIn(*held, FromNative(name), in);
        EXPECT_EQ(found, os.GetAttributes(At("dir/" + name), byPath)) << name;
        // The values are compared only on success; after a failure just the error codes have to
        // agree.
        if (found == Error::None) {
            EXPECT_EQ(in, byPath) << name;
        }
    }
}

TEST_F(PosixFastPaths, NamesThatDifferInLetterCaseAreEachTheirOwn) {
    WriteFile(tree / "dir/Mixed", "1");
    WriteFile(tree / "dir/mIXED", "2");
    const auto dir = os.OpenDirectory(At("dir"), nullptr);
    EXPECT_TRUE(dir->HoldsName(L"Mixed"));
    EXPECT_TRUE(dir->HoldsName(L"mIXED"));
    // HoldsName is true for an absent name too, so true is no proof that the entry exists.
    EXPECT_TRUE(dir->HoldsName(L"mixed"));  // nothing there
}

TEST_F(PosixFastPaths, TheOpenDirectoryIsTheOneThatWasOpened) {
    // Names are looked up in the directory itself, wherever its path now
    // leads.
    const auto dir = os.OpenDirectory(At("dir"), nullptr);
    // The held directory moves to "moved" and a plain file takes its old path. A lookup that went
    // by path again would now find no dir/file.
    ASSERT_EQ(rename((tree / "dir").c_str(), (tree / "moved").c_str()), 0);
    WriteFile(tree / "dir", "a file where the directory was");
    EXPECT_EQ(dir->EntryKind(L"file"), Kind::File);
    FileTime time = 0;
    EXPECT_EQ(dir->LastWriteTime(L"file", time), Error::None);
}

TEST_F(PosixFastPaths, ADirectoryThatCannotBeOpenedIsLookedUpByPath) {
    const auto missing = os.OpenDirectory(At("missing"), nullptr);
    // A failed open still yields a handle, so callers need no null check here; the failure shows
    // in the answers instead.
    ASSERT_NE(missing, nullptr);
    FileTime time = 0;
    EXPECT_NE(missing->LastWriteTime(L"file", time), Error::None);
    EXPECT_EQ(missing->EntryKind(L"file"), Kind::Unknown);
}

TEST_F(PosixFastPaths, WhatCannotBeLookedAtIsLeftToThePathTests) {
    // Without search permission in the directory the lookup fails for want
    // of access, which is neither "missing" nor an answer.
    ASSERT_EQ(chmod((tree / "dir").c_str(), 0644), 0);
    // Root passes permission checks, so the lookup has to run without privileges to be refused.
    // The kind comes back as text, the number of the enum value.
    const auto kind = AsUnprivileged([&] {
        const auto dir = os.OpenDirectory(At("dir"), nullptr);
        return std::to_string(static_cast<int>(dir->EntryKind(L"file")));
    });
    // The mode is restored before the result is checked, so the directory's entries can be reached
    // again even if the expectation fails.
    chmod((tree / "dir").c_str(), 0755);
    EXPECT_EQ(kind, std::to_string(static_cast<int>(Kind::Unknown)));
}

TEST_F(PosixFastPaths, KernelCopyGoesOnFromWhereItStandsAndReadsTakeOver) {
    if (!ZUNDA_LINUX) GTEST_SKIP() << "the kernel's copy is Linux's";
    std::string content(300000, 'x');
    // Each seventh byte gets a letter that depends on its offset: 'a' at 0, 'h' at 7, 'c' at 28.
    // The pattern repeats after 182 bytes, so bytes lost or shifted at the seam between the two
    // ways of copying show up in the final comparison.
    for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
    WriteFile(tree / "source", content);
    SourceInfo info;
    FileHandle in = kNoFile;
    ASSERT_EQ(os.OpenForRead(At("source"), in, info), Error::None);
    std::unique_ptr<TargetDirectory> dir;
    ASSERT_EQ(os.OpenTargetRoot(FromNative(tree.Root().string()), dir), Error::None);
    TempFile temp;
    ASSERT_EQ(os.CreateTempFile(*dir, L"target", false, temp), Error::None);
    const FileHandle out = temp.file;

    std::size_t copied = 0;
    ASSERT_EQ(os.CopyChunk(in, info, out, 100000, copied), Error::None);
    // One call may copy less than it was asked for, so any count from 1 to 100000 is accepted and
    // the rest is worked out from it. A full chunk leaves 200000 bytes for Read.
    ASSERT_GT(copied, 0u);
    ASSERT_LE(copied, 100000u);
    // Both files stand after what the kernel copied.
    std::string rest(content.size(), '\0');
    std::size_t got = 0, written = 0;
    // The buffer is as large as the whole source, so a single Read can take all that is left. The
    // count is right only if CopyChunk moved the source's own position.
    ASSERT_EQ(os.Read(in, &rest[0], rest.size(), got), Error::None);
    EXPECT_EQ(got, content.size() - copied);
    ASSERT_EQ(os.Write(out, rest.data(), got, written), Error::None);
    ASSERT_EQ(written, got);
    // Read has used up the source, so success with a count of zero is how the end is reported.
    EXPECT_EQ(os.CopyChunk(in, info, out, 100000, copied), Error::None);
    EXPECT_EQ(copied, 0u) << "at the end of the source";
    EXPECT_EQ(os.Close(in), Error::None);
    // The temporary file is handed over with its handle still open; the test closes only the
    // source.
    ASSERT_EQ(os.PutInPlace(*dir, temp, L"target"), Error::None);
    EXPECT_EQ(ReadFile(tree / "target"), content);
}

// Where the kernel cannot copy (a pipe for a target) the chunk goes through
// a buffer; where nothing can be written it copies nothing, says so, and the
// source stands where it stood for Read and Write to show the failure.
TEST_F(PosixFastPaths, ChunkThatTheKernelCannotCopy) {
    if (!ZUNDA_LINUX) GTEST_SKIP() << "the kernel's copy is Linux's";
    WriteFile(tree / "source", "source");
    WriteFile(tree / "readonly", "");
    SourceInfo info;
    FileHandle in = kNoFile;
    ASSERT_EQ(os.OpenForRead(At("source"), in, info), Error::None);

    // A descriptor opened for reading only makes every write to it fail, whichever way the bytes
    // are moved.
    const int notWritable = ::open((tree / "readonly").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(notWritable, 0);
    // Starts at a value that no copy of six bytes could give, so the zero below must have been set
    // by CopyChunk.
    std::size_t copied = 99;
    EXPECT_EQ(os.CopyChunk(in, info, notWritable, 100, copied), Error::Unsupported);
    EXPECT_EQ(copied, 0u);
    char buffer[16];
    std::size_t got = 0;
    // All six bytes must still be there to read, which shows that the failed copy did not move the
    // source's position.
    ASSERT_EQ(os.Read(in, buffer, sizeof buffer, got), Error::None);
    EXPECT_EQ(std::string(buffer, got), "source");
    ::close(notWritable);

    // The Read above left the source at its end. Without going back to the start, the next copy
    // would find nothing.
    ASSERT_EQ(::lseek(static_cast<int>(in), 0, SEEK_SET), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // 100 bytes are asked for but the source holds six, so the count is 6. So few bytes fit in the
    // pipe's buffer, and the write does not wait for a reader.
    EXPECT_EQ(os.CopyChunk(in, info, pipeFds[1], 100, copied), Error::None);
    EXPECT_EQ(copied, 6u);
    ASSERT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "source");
    os.Close(in);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace zunda

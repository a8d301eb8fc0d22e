// The POSIX read-ahead: what it reads of the source tree, in the walk's
// order and by the walk's rules, how the directory handles use it, and that
// it stops, changing nothing, whenever it goes.
#include "platform/posix/prefetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::WriteFile;
using zunda_test::TempTree;

// What the read-ahead holds for a directory once it has got there; null
// when it has not within a few seconds.
std::shared_ptr<const posix::DirectoryAhead> AheadOf(const std::string& directory) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto found = posix::TakeReadAhead(directory)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

FileTime MTime(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return posix::FileTimeFromTimespec(st.st_mtim);
}

class PosixPrefetch : public ::testing::Test {
protected:
    std::wstring At(const std::string& rel) { return FromNative(tree / rel); }

    TempTree tree{"zunda-posix"};
    PosixPlatform os;
};

TEST_F(PosixPrefetch, ReadsEveryEntryOfASourceDirectoryLinksFollowed) {
    tree.MakeDir("src/sub");
    tree.MakeDir("dst");
    WriteFile(tree / "src/a.txt", "a");
    ASSERT_EQ(symlink("a.txt", (tree / "src/link").c_str()), 0);
    ASSERT_EQ(symlink("gone", (tree / "src/dangling").c_str()), 0);

    const auto prefetch = os.StartPrefetch(At("src"), At("dst"));
    ASSERT_NE(prefetch, nullptr);
    const auto ahead = AheadOf(tree / "src");
    ASSERT_NE(ahead, nullptr);
    // A name it cannot look at is left to the walk.
    EXPECT_EQ(ahead->size(), 3u);
    ASSERT_EQ(ahead->count("a.txt"), 1u);
    EXPECT_FALSE(ahead->at("a.txt").isDirectory);
    EXPECT_EQ(ahead->at("a.txt").lastWrite, MTime(tree / "src/a.txt"));
    ASSERT_EQ(ahead->count("link"), 1u);
    EXPECT_EQ(ahead->at("link").lastWrite, MTime(tree / "src/a.txt"));
    ASSERT_EQ(ahead->count("sub"), 1u);
    EXPECT_TRUE(ahead->at("sub").isDirectory);
    EXPECT_EQ(ahead->count("dangling"), 0u);
    // The target is only warmed: nothing of it is kept.
    EXPECT_EQ(posix::TakeReadAhead(tree / "dst"), nullptr);
}

TEST_F(PosixPrefetch, FollowsTheWalksOrderAndItsRules) {
    // The walk enters neither hidden folders, nor "@bak@", nor a loop.
    tree.MakeDir("src/.hidden/in");
    tree.MakeDir("src/@bak@/in");
    tree.MakeDir("src/deep/er");
    tree.MakeDir("dst");
    ASSERT_EQ(symlink("..", (tree / "src/deep/loop").c_str()), 0);

    const auto prefetch = os.StartPrefetch(At("src"), At("dst"));
    ASSERT_NE(AheadOf(tree / "src"), nullptr);
    // What it does not walk never turns up, however long it is given (and
    // a look that finds nothing drops nothing).
    for (const char* skipped : {"src/.hidden", "src/@bak@", "src/deep/loop", "src/deep/loop/deep"}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(posix::TakeReadAhead(tree / skipped), nullptr) << skipped;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_NE(AheadOf(tree / "src/deep"), nullptr);
    // Reaching a directory drops what the walk passed by.
    EXPECT_EQ(posix::TakeReadAhead(tree / "src"), nullptr);
    ASSERT_NE(AheadOf(tree / "src/deep/er"), nullptr);
}

TEST_F(PosixPrefetch, DirectoryHandlesAnswerFromTheReadAheadAndAskForTheRest) {
    tree.MakeDir("src");
    tree.MakeDir("dst");
    WriteFile(tree / "src/seen.txt", "seen");
    const auto prefetch = os.StartPrefetch(At("src"), At("dst"));
    // Wait for the read-ahead; what it found stays for the walk to take.
    ASSERT_NE(AheadOf(tree / "src"), nullptr);
    WriteFile(tree / "src/later.txt", "later");

    const auto handle = os.OpenDirectory(At("src"));
    FileTime time = 0;
    ASSERT_TRUE(handle->LastWriteTime(L"seen.txt", time));
    EXPECT_EQ(time, MTime(tree / "src/seen.txt"));
    EXPECT_EQ(handle->EntryKind(L"seen.txt"), DirectoryHandle::Kind::File);
    // A name it did not see is asked of the file system.
    ASSERT_TRUE(handle->LastWriteTime(L"later.txt", time));
    EXPECT_EQ(time, MTime(tree / "src/later.txt"));
    EXPECT_FALSE(handle->LastWriteTime(L"missing", time));
    EXPECT_EQ(handle->EntryKind(L"missing"), DirectoryHandle::Kind::Missing);
}

// Many directories, more than it reads ahead, and nobody takes them: it
// stops at once when it goes, and has changed nothing.
TEST_F(PosixPrefetch, StopsWheneverItGoesAndChangesNothing) {
    for (int i = 0; i < 150; ++i) {
        tree.MakeDir("src/d" + std::to_string(i) + "/e");
        WriteFile(tree / ("src/d" + std::to_string(i) + "/f.txt"), "f");
    }
    tree.MakeDir("dst/kept");
    const auto before = std::filesystem::last_write_time(tree / "src/d7/f.txt");

    for (int wait : {0, 20}) {
        auto prefetch = os.StartPrefetch(At("src"), At("dst"));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        const auto start = std::chrono::steady_clock::now();
        prefetch.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << wait;
        // Gone with it: nothing is read ahead any more.
        EXPECT_EQ(posix::TakeReadAhead(tree / "src"), nullptr);
    }
    EXPECT_EQ(std::filesystem::last_write_time(tree / "src/d7/f.txt"), before);
    EXPECT_TRUE(tree.Holds("dst/kept"));
    EXPECT_EQ(tree.Bytes("src/d149/f.txt"), "f");
}

}  // namespace
}  // namespace zunda

// The POSIX read-ahead: what it reads of the source tree, in the walk's
// order and by the rules it is given, how the directory handles opened with
// it use it, and that it stops, changing nothing, whenever it goes.
#include "platform/posix/prefetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::WriteFile;
using zunda_test::TempTree;

// The walk's own rules: neither hidden nor system folders, nor "@bak@".
const WalkRules kWalkRules{AttrHidden | AttrSystem, L"@bak@"};

// What the read-ahead holds for a directory once it has got there; null
// when it has not within a few seconds.
std::shared_ptr<const posix::DirectoryAhead> AheadOf(Prefetch& ahead, const std::string& directory) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto found = posix::TakeReadAhead(&ahead, directory)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

FileTime MTime(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return posix::FileTimeFromTimespec(st.st_mtim);
}

// A listing's names and attributes in its order, "." and ".." aside.
std::vector<std::pair<std::wstring, std::uint32_t>> Entries(DirSearch& search) {
    std::vector<std::pair<std::wstring, std::uint32_t>> entries;
    DirEntry entry;
    while (search.Next(entry)) {
        if (entry.name != L"." && entry.name != L"..") entries.emplace_back(entry.name, entry.attributes);
    }
    EXPECT_EQ(search.Failure(), Error::None);
    return entries;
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

    const auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
    ASSERT_NE(prefetch, nullptr);
    const auto ahead = AheadOf(*prefetch, tree / "src");
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(ahead->size(), 4u);
    const posix::EntryAhead* file = ahead->Find(L"a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->known);
    EXPECT_FALSE(file->isDirectory);
    EXPECT_EQ(file->lastWrite, MTime(tree / "src/a.txt"));
    const posix::EntryAhead* link = ahead->Find(L"link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->lastWrite, MTime(tree / "src/a.txt"));
    const posix::EntryAhead* sub = ahead->Find(L"sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isDirectory);
    // A name it cannot look at is listed, its look left to the walk.
    ASSERT_NE(ahead->Find(L"dangling"), nullptr);
    EXPECT_FALSE(ahead->Find(L"dangling")->known);
    // The target is only warmed: nothing of it is kept.
    EXPECT_EQ(posix::TakeReadAhead(prefetch.get(), tree / "dst"), nullptr);
    // Only a read-ahead this side started is asked.
    Prefetch foreign;
    EXPECT_EQ(posix::TakeReadAhead(&foreign, tree / "src"), nullptr);
    EXPECT_EQ(posix::TakeReadAhead(nullptr, tree / "src"), nullptr);
}

// The walk may list a source directory from the read-ahead: every entry of
// every kind, in the order and with the attributes its own listing gives.
TEST_F(PosixPrefetch, ListsASourceDirectoryAsItsOwnListingWould) {
    tree.MakeDir("src/sub");
    tree.MakeDir("src/.hidden");
    tree.MakeDir("dst");
    WriteFile(tree / "src/a.txt", "a");
    WriteFile(tree / "src/.dot", "d");
    WriteFile(tree / "src/fixed", "r");
    ASSERT_EQ(chmod((tree / "src/fixed").c_str(), 0444), 0);
    ASSERT_EQ(symlink("a.txt", (tree / "src/to-file").c_str()), 0);
    ASSERT_EQ(symlink("fixed", (tree / "src/to-fixed").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tree / "src/to-dir").c_str()), 0);
    ASSERT_EQ(symlink("gone", (tree / "src/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((tree / "src/fifo").c_str(), 0644), 0);

    const auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
    ASSERT_NE(AheadOf(*prefetch, tree / "src"), nullptr);
    const auto listed = os.SearchAhead(At("src"), prefetch.get());
    ASSERT_NE(listed, nullptr);
    const auto entries = Entries(*listed);
    EXPECT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries, Entries(*os.Search(At("src"), L"*.*")));
    // Nothing for a directory it has not listed, or a read-ahead of another.
    EXPECT_EQ(os.SearchAhead(At("dst"), prefetch.get()), nullptr);
    Prefetch foreign;
    EXPECT_EQ(os.SearchAhead(At("src/sub"), &foreign), nullptr);
    EXPECT_EQ(os.SearchAhead(At("src/sub"), nullptr), nullptr);
}

// A directory of many files is read whole as well: each name with its own
// time, and its subdirectory entered after it.
TEST_F(PosixPrefetch, ReadsALargeDirectoryWhole) {
    const int files = 5000;
    tree.MakeDir("src/sub");
    for (int i = 0; i < files; ++i) WriteFile(tree / ("src/f" + std::to_string(i)), "f");
    tree.MakeDir("dst");
    ASSERT_EQ(symlink("f7", (tree / "src/link").c_str()), 0);
    const FileTime linked = MTime(tree / "src/f7");
    const auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
    const auto ahead = AheadOf(*prefetch, tree / "src");
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(ahead->size(), std::size_t{files + 2});
    EXPECT_EQ(Entries(*os.SearchAhead(At("src"), prefetch.get())), Entries(*os.Search(At("src"), L"*.*")));
    for (int i = 0; i < files; i += 499) {
        const std::string name = "f" + std::to_string(i);
        const posix::EntryAhead* entry = ahead->Find(FromNative(name));
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_FALSE(entry->isDirectory);
        EXPECT_EQ(entry->lastWrite, MTime(tree / ("src/" + name))) << name;
    }
    ASSERT_NE(ahead->Find(L"link"), nullptr);
    EXPECT_EQ(ahead->Find(L"link")->lastWrite, linked);
    ASSERT_NE(ahead->Find(L"sub"), nullptr);
    EXPECT_TRUE(ahead->Find(L"sub")->isDirectory);
    EXPECT_NE(AheadOf(*prefetch, tree / "src/sub"), nullptr);
}

// It enters what the rules it is given let the walk enter, never a loop, in
// the walk's order.
TEST_F(PosixPrefetch, FollowsTheWalksOrderAndTheRulesItIsGiven) {
    tree.MakeDir("src/.hidden/in");
    tree.MakeDir("src/@bak@/in");
    tree.MakeDir("src/deep/er");
    tree.MakeDir("dst");
    ASSERT_EQ(symlink("..", (tree / "src/deep/loop").c_str()), 0);
    WalkRules deepSkipped;
    deepSkipped.skippedName = L"deep";
    struct Case {
        WalkRules rules;
        std::vector<const char*> skipped;
        std::vector<const char*> entered;  // in the walk's order
    } cases[] = {
        {kWalkRules, {"src/.hidden", "src/@bak@", "src/deep/loop", "src/deep/loop/deep"}, {"src/deep", "src/deep/er"}},
        {deepSkipped, {"src/deep", "src/deep/er"}, {"src/.hidden/in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered.front());
        const auto prefetch = os.StartPrefetch(At("src"), At("dst"), c.rules);
        ASSERT_NE(AheadOf(*prefetch, tree / "src"), nullptr);
        // What it does not walk never turns up, however long it is given (and
        // a look that finds nothing drops nothing).
        for (const char* skipped : c.skipped) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < deadline) {
                ASSERT_EQ(posix::TakeReadAhead(prefetch.get(), tree / skipped), nullptr) << skipped;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        for (const char* entered : c.entered) ASSERT_NE(AheadOf(*prefetch, tree / entered), nullptr) << entered;
        // Reaching a directory dropped what the walk passed by.
        EXPECT_EQ(posix::TakeReadAhead(prefetch.get(), tree / "src"), nullptr);
    }
}

TEST_F(PosixPrefetch, DirectoryHandlesAnswerFromTheReadAheadAndAskForTheRest) {
    tree.MakeDir("src");
    tree.MakeDir("dst");
    WriteFile(tree / "src/seen.txt", "seen");
    const FileTime seen = MTime(tree / "src/seen.txt");
    const auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
    // Wait for the read-ahead; what it found stays for the walk to take.
    ASSERT_NE(AheadOf(*prefetch, tree / "src"), nullptr);
    ::unlink((tree / "src/seen.txt").c_str());
    WriteFile(tree / "src/later.txt", "later");

    // Only a directory opened with the read-ahead answers from it.
    EXPECT_EQ(os.OpenDirectory(At("src"), nullptr)->EntryKind(L"seen.txt"), DirectoryHandle::Kind::Missing);
    const auto handle = os.OpenDirectory(At("src"), prefetch.get());
    FileTime time = 0;
    ASSERT_EQ(handle->LastWriteTime(L"seen.txt", time), Error::None);
    EXPECT_EQ(time, seen);
    EXPECT_EQ(handle->EntryKind(L"seen.txt"), DirectoryHandle::Kind::File);
    // A name it did not see is asked of the file system.
    ASSERT_EQ(handle->LastWriteTime(L"later.txt", time), Error::None);
    EXPECT_EQ(time, MTime(tree / "src/later.txt"));
    EXPECT_NE(handle->LastWriteTime(L"missing", time), Error::None);
    EXPECT_EQ(handle->EntryKind(L"missing"), DirectoryHandle::Kind::Missing);
    // The handle says which directory it holds, as a look by its path does.
    FileIdentity held, named;
    ASSERT_EQ(handle->SelfIdentity(held), Error::None);
    ASSERT_EQ(os.Identity(At("src"), named), Error::None);
    EXPECT_EQ(held, named);
    // Let go of, it asks the file system for every name.
    handle->LetGoOfAhead();
    EXPECT_EQ(handle->EntryKind(L"seen.txt"), DirectoryHandle::Kind::Missing);
}

// Where nothing of the run writes into the source, a name its whole listing
// lacks is missing without a look; a folder where another spelling may name
// a listed entry (letter case, names beyond ASCII) is still looked in. The
// names the cases ask for are made after the listing, so a look finds them.
TEST_F(PosixPrefetch, AWholeListingTellsWhatASourceFolderLacksWhereNoOtherSpellingNamesIt) {
    using Kind = DirectoryHandle::Kind;
    struct Case {
        const char* what;
        std::vector<std::string> listed;  // in the folder when it is read ahead
        std::string madeAfter;            // the other letter case of a listed name, say
        std::string asked;
        Kind asListed;
    };
    const Case cases[] = {
        {"plain names", {"seen.txt", "b"}, "later.txt", "later.txt", Kind::Missing},
        {"another letter case found", {"seen.txt"}, "SEEN.TXT", "SEEN.TXT", Kind::File},
        {"a name beyond ASCII listed", {"seen.txt", "cafÃ©"}, "later.txt", "later.txt", Kind::File},
        {"a name beyond ASCII asked", {"seen.txt"}, "lÃ¤ter", "lÃ¤ter", Kind::File},
        {"no letter to tell case by", {"123"}, "later.txt", "later.txt", Kind::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.MakeDir("src");
        tree.MakeDir("dst");
        for (const std::string& name : c.listed) WriteFile(tree / ("src/" + name), "x");
        const auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
        ASSERT_NE(AheadOf(*prefetch, tree / "src"), nullptr);
        WriteFile(tree / ("src/" + c.madeAfter), "after");
        const auto handle = os.OpenDirectory(At("src"), prefetch.get());
        EXPECT_EQ(handle->EntryKindAsListed(FromNative(c.asked)), c.asListed);
        EXPECT_EQ(handle->EntryKind(FromNative(c.asked)), Kind::File);
        EXPECT_EQ(handle->EntryKindAsListed(FromNative(c.listed[0])), Kind::File);
        zunda_test::RemoveTree(tree / "src");
        zunda_test::RemoveTree(tree / "dst");
    }
}

// A directory replaced after the read-ahead read it (by a link elsewhere, by
// another directory renamed there): the walk's handle of what stands there
// now answers for itself, and no listing of the old one is given.
TEST_F(PosixPrefetch, ADirectoryReplacedAfterItWasReadGivesNothingOfTheOldOne) {
    for (const bool byLink : {true, false}) {
        SCOPED_TRACE(byLink ? "link" : "renamed");
        tree.MakeDir("src/sub");
        tree.MakeDir("dst");
        tree.MakeDir("elsewhere");
        WriteFile(tree / "src/sub/old.txt", "old");
        WriteFile(tree / "elsewhere/new.txt", "new");
        const auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
        ASSERT_NE(AheadOf(*prefetch, tree / "src/sub"), nullptr);
        ASSERT_EQ(::rename((tree / "src/sub").c_str(), (tree / "gone").c_str()), 0);
        if (byLink) {
            ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (tree / "src/sub").c_str()), 0);
        } else {
            ASSERT_EQ(::rename((tree / "elsewhere").c_str(), (tree / "src/sub").c_str()), 0);
        }

        const auto handle = os.OpenDirectory(At("src/sub"), prefetch.get());
        EXPECT_EQ(handle->EntryKind(L"old.txt"), DirectoryHandle::Kind::Missing);
        EXPECT_EQ(handle->EntryKind(L"new.txt"), DirectoryHandle::Kind::File);
        EXPECT_EQ(os.SearchAhead(At("src/sub"), prefetch.get()), nullptr);
        FileIdentity held, named;
        ASSERT_EQ(handle->SelfIdentity(held), Error::None);
        ASSERT_EQ(os.Identity(At("src/sub"), named), Error::None);
        EXPECT_EQ(held, named);
        zunda_test::RemoveTree(tree / "src");
        zunda_test::RemoveTree(tree / "gone");
        zunda_test::RemoveTree(tree / "elsewhere");
    }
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
        auto prefetch = os.StartPrefetch(At("src"), At("dst"), kWalkRules);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        const auto start = std::chrono::steady_clock::now();
        prefetch.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << wait;
    }
    EXPECT_EQ(std::filesystem::last_write_time(tree / "src/d7/f.txt"), before);
    EXPECT_TRUE(tree.Holds("dst/kept"));
    EXPECT_EQ(tree.Bytes("src/d149/f.txt"), "f");
}

}  // namespace
}  // namespace zunda

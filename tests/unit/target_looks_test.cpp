// Looks at target directories made ahead of the walk: answered from the look
// until the walk changes a name, fresh after it; never used for a directory
// other than the one the walk opened; and a whole pass with them writes the
// same text and leaves the same tree as the pass without them.
#include "sync/target_looks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

class TargetLooksTest : public testing::SyncTree {
protected:
    std::shared_ptr<TargetDirectory> Root() {
        std::unique_ptr<TargetDirectory> root;
        EXPECT_EQ(os.OpenTargetRoot(P(L"dst"), root), Error::None);
        return std::shared_ptr<TargetDirectory>(std::move(root));
    }
    std::unique_ptr<TargetDirectory> Sub(TargetDirectory& parent, const std::wstring& name) {
        std::unique_ptr<TargetDirectory> sub;
        EXPECT_EQ(os.OpenSubdirectory(parent, name, sub), Error::None);
        return sub;
    }
    static std::optional<FileTime> Age(DirectoryHandle& dir, const std::wstring& name) {
        FileTime time = 0;
        if (dir.LastWriteTime(name, time) != Error::None) return std::nullopt;
        return time;
    }
};

// After each change the walk makes through the looks' platform, the name it
// changed is answered as the directory now holds it; a name it did not
// change is still answered from the look, though it changed behind the
// walk's back (which only a test does).
TEST_F(TargetLooksTest, AnswersFreshAfterEveryChangeOfTheWalk) {
    struct Case {
        const char* what;
        std::function<void(Platform&, TargetDirectory&)> change;
    };
    const Case cases[] = {
        {"copy put in place",
         [](Platform& p, TargetDirectory& d) {
             TempFile temp;
             ASSERT_EQ(p.CreateTempFile(d, L"a.txt", false, temp), Error::None);
             std::size_t written = 0;
             ASSERT_EQ(p.Write(temp.file, "new", 3, written), Error::None);
             ASSERT_EQ(p.PutInPlace(d, temp, L"a.txt"), Error::None);
         }},
        {"deleted",
         [](Platform& p, TargetDirectory& d) { ASSERT_EQ(p.RemoveEntry(d, L"a.txt", Removal::ForGood), Error::None); }},
        {"kept as an old version",
         [](Platform& p, TargetDirectory& d) { ASSERT_EQ(p.MoveEntry(d, L"a.txt", d, L"a@old.txt"), Error::None); }},
        {"a directory made in its place",
         [](Platform& p, TargetDirectory& d) {
             ASSERT_EQ(p.RemoveEntry(d, L"a.txt", Removal::ForGood), Error::None);
             ASSERT_EQ(p.MakeSubdirectory(d, L"a.txt"), Error::None);
         }},
        {"attributes reset",
         [](Platform& p, TargetDirectory& d) { ASSERT_EQ(p.SetArchiveOnly(d, L"a.txt"), Error::None); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        File(L"dst/sub/a.txt", "old", -100);
        File(L"dst/sub/b.txt", "old", -100);
        TargetLooks looks(os);
        const auto root = Root();
        std::size_t looked = 0;
        looks.LookAhead(root, {L"sub"}, 0, looked);
        EXPECT_EQ(looked, 1u);
        const auto sub = Sub(*root, L"sub");
        const auto before = Age(*sub, L"b.txt");
        const auto handle = looks.Take(*sub);
        ASSERT_NE(handle, nullptr);
        testing::SyncTree::Age(L"dst/sub/a.txt", 50);
        testing::SyncTree::Age(L"dst/sub/b.txt", 50);
        EXPECT_EQ(Age(*handle, L"a.txt"), before) << "not answered from the look";
        c.change(looks.Os(), *sub);
        EXPECT_EQ(Age(*handle, L"a.txt"), Age(*sub, L"a.txt"));
        EXPECT_EQ(handle->EntryKind(L"a.txt"), sub->EntryKind(L"a.txt"));
        EXPECT_EQ(Age(*handle, L"b.txt"), before);
        // A name the look never held is asked of the directory.
        EXPECT_EQ(Age(*handle, L"a@old.txt"), Age(*sub, L"a@old.txt"));
    }
}

// A look serves only the very directory the walk opened, reached without a
// link, and not one that the walk made or removed after the look began.
TEST_F(TargetLooksTest, NoLookForAnotherDirectory) {
    struct Case {
        const char* what;
        bool throughLink;
        std::function<void(Platform&, TargetDirectory&)> walk;
    };
    const Case cases[] = {
        {"the directory itself", false, nullptr},
        {"replaced by the walk", false,
         [](Platform& p, TargetDirectory& root) {
             ASSERT_EQ(p.RemoveEntry(root, L"sub", Removal::ForGood), Error::None);
             ASSERT_EQ(p.MakeSubdirectory(root, L"sub"), Error::None);
         }},
        {"reached through a link", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        // Links need rights a test run lacks, and a directory that a look
        // has open cannot be removed (the walk removes none it looks at).
        if (c.throughLink || c.walk) continue;
#endif
        Fresh();
        File(L"dst/sub/a.txt", "old", -100);
        if (c.throughLink) {
            fs::rename(F(L"dst/sub"), F(L"dst/real"));
            fs::create_directory_symlink("real", F(L"dst/sub"));
        }
        TargetLooks looks(os);
        const auto root = Root();
        std::size_t looked = 0;
        looks.LookAhead(root, {L"sub"}, 0, looked);
        if (c.walk) c.walk(looks.Os(), *root);
        const auto sub = Sub(*root, L"sub");
        EXPECT_EQ(looks.Take(*sub) != nullptr, !c.throughLink && !c.walk);
        // Taken once at most.
        EXPECT_EQ(looks.Take(*sub), nullptr);
    }
}

// Directories the walk passes over without taking their looks (skipped,
// refused, a level left early) make room for the next ones.
TEST_F(TargetLooksTest, LooksPassedOverMakeRoom) {
    std::vector<std::wstring> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back(L"d" + std::to_wstring(1000 + i));
        Dir(L"dst/" + names.back());
    }
    TargetLooks looks(os);
    const auto root = Root();
    std::size_t looked = 0;
    for (std::size_t from = 0; from < names.size(); from += 8) looks.LookAhead(root, names, from, looked);
    EXPECT_EQ(looked, names.size());
    EXPECT_NE(looks.Take(*Sub(*root, names.back())), nullptr);
}

// A look holds the directory it lists. The walk's move of that directory (a
// rename by letter case) waits until the look lets go of it: Windows moves
// no directory held so.
class SlowLookPlatform : public testing::ConcurrentPlatform {
public:
    std::atomic<bool> listing{false};

    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        if (OffMain()) {
            listing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return ConcurrentPlatform::SearchIn(d, m);
    }
};

TEST_F(TargetLooksTest, ADirectoryIsMovedOnceItsLookLetsGoOfIt) {
    File(L"dst/sub/a.txt", "old", -100);
    SlowLookPlatform slow;
    TargetLooks looks(slow);
    std::unique_ptr<TargetDirectory> opened;
    ASSERT_EQ(slow.OpenTargetRoot(P(L"dst"), opened), Error::None);
    const std::shared_ptr<TargetDirectory> root(std::move(opened));
    std::size_t looked = 0;
    // The look goes by the source's spelling where the target ignores case.
    looks.LookAhead(root, {slow.Style().windows ? L"SUB" : L"sub"}, 0, looked);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slow.listing && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(slow.listing) << "the look never listed the directory";
    EXPECT_EQ(looks.Os().MoveEntry(*root, L"sub", *root, L"moved"), Error::None);
    EXPECT_TRUE(fs::exists(F(L"dst/moved/a.txt")));
}

// Copies run one at a time, so that only the looks differ; the target
// listings made off the walk's thread are counted.
class LookingPlatform : public testing::ConcurrentPlatform {
public:
    std::atomic<int> listingsOffMain{0};

    bool OnRotatingDisk(const std::wstring&) override { return true; }
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        if (OffMain()) ++listingsOffMain;
        return ConcurrentPlatform::SearchIn(d, m);
    }
};

class LookedPassTest : public testing::SyncTree {
protected:
    struct Result {
        std::wstring out;
        std::vector<std::string> tree;
        int listingsOffMain = 0;
    };

    // Every relation in every directory, a target directory the pass makes,
    // one it removes, and a source name that is a directory in the target.
    void MakeTree() {
        for (const std::wstring dir : {L"", L"a/", L"a/deep/", L"b/", L"c/"}) {
            File(L"src/" + dir + L"same.txt", "same", -50);
            File(L"dst/" + dir + L"same.txt", "same", -50);
            File(L"src/" + dir + L"newer.txt", "new", 0);
            File(L"dst/" + dir + L"newer.txt", "old", -50);
            File(L"src/" + dir + L"older.txt", "old", -50);
            File(L"dst/" + dir + L"older.txt", "newer", 0);
            File(L"src/" + dir + L"missing.txt", "missing");
            File(L"dst/" + dir + L"extra.txt", "extra");
        }
        File(L"src/b/isdir", "a file in the source");
        File(L"dst/b/isdir/inside.txt", "a directory in the target");
        File(L"src/made/one.txt", "1");
        File(L"dst/gone/two.txt", "2");
    }

    Result Run(const std::wstring& options, bool concurrent) {
        Fresh();
        MakeTree();
        LookingPlatform platform;
        platform.concurrent = concurrent;
        RunState state(platform);
        ParseJobOptions(options, state.settings);
        state.PromptAnswer = L"Y";
        state.context.RunDateTime = L"2024-06-10_08-30-15";
        state.context.RunDate = L"2024-06-10";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
        Result result{platform.out, {}, platform.listingsOffMain.load()};
        for (const auto& name : Tree(L"dst")) {
            const auto content = Content(L"dst/" + name);
            result.tree.push_back(fs::path(name).string() + " " + (content ? *content : "(dir)"));
        }
        return result;
    }
};

TEST_F(LookedPassTest, SameTextAndTreeAsFreshLooks) {
    for (const wchar_t* options : {L"/us", L"/usv", L"/usi", L"/msz", L"/msi", L"/cs", L"/uso", L"/usk"}) {
        SCOPED_TRACE(::testing::Message() << "options " << options);
        const Result alone = Run(options, false);
        const Result looked = Run(options, true);
        EXPECT_EQ(looked.out, alone.out);
        EXPECT_EQ(looked.tree, alone.tree);
        EXPECT_EQ(alone.listingsOffMain, 0);
        EXPECT_GT(looked.listingsOffMain, 0) << "no look was made ahead";
    }
}

}  // namespace
}  // namespace zunda

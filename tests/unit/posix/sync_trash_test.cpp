// The passes' deletions into the trash, and for good where the target is
// changed under them, with HOME and XDG_DATA_HOME pointed at the test's own
// tree.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "fileops/old_versions.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"
#include "sync/mirror_pass.h"
#include "sync/target_steps.h"
#include "unit/sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using posix_test::ScopedEnv;
using testing::kBaseSeconds;
using testing::LocalStamp;
using testing::SyncTree;

class SyncTrashTest : public SyncTree {
protected:
    // The base runs first because it makes src and dst and fills in the run state. F only builds a
    // path, so both variables can be pointed into the tree before the home directory exists.
    // Nothing here makes the data directory.
    void SetUp() override {
        SyncTree::SetUp();
        home_.emplace("HOME", F(L"home").string().c_str());
        data_.emplace("XDG_DATA_HOME", F(L"data").string().c_str());
        Dir(L"home");
        os.allowTrash = true;
    }
    void TearDown() override {
        data_.reset();
        home_.reset();
        SyncTree::TearDown();
    }

    // Empty outside the span from SetUp to TearDown, so the overrides end before the base teardown
    // runs.
    std::optional<ScopedEnv> home_;
    std::optional<ScopedEnv> data_;
};

TEST_F(SyncTrashTest, MirrorDeletesIntoTheTrash) {
    File(L"dst/gone.txt", "gone");
    File(L"dst/gonedir/f.txt", "f");
    Options(L"/ms");
    static const std::vector<FileIdentity> none;
    MirrorDeletionPass(run.Pass(), SourceGuard{none, none}, L"*.*", P(L"src"), *os.OpenDirectory(P(L"src"), nullptr),
                       Hold()->level);
    EXPECT_EQ(os.out, Line(L"\r  *DELETE: " + P(L"dst/gone.txt")) + Line(L"\r  $DEL_DIR:  " + P(L"dst/gonedir")));
    EXPECT_EQ(Tree(L"dst"), std::vector<std::wstring>{});
    EXPECT_EQ(Content(L"data/Trash/files/gone.txt"), "gone");
    EXPECT_EQ(Content(L"data/Trash/files/gonedir/f.txt"), "f");
    EXPECT_TRUE(fs::exists(F(L"data/Trash/info/gone.txt.trashinfo")));
    EXPECT_TRUE(fs::exists(F(L"data/Trash/info/gonedir.trashinfo")));
}

TEST_F(SyncTrashTest, AnEarlierOldVersionGoesToTheTrash) {
    const std::wstring kept = L"f@bak@" + LocalStamp(kBaseSeconds, true) + L".txt";
    File(L"dst/f.txt", "second");
    File(L"dst/" + kept, "first");
    Options(L"/v4");
    EXPECT_TRUE(KeepOldVersion(run.Pass(), Hold()->level, L"f.txt", false).pathFree);
    EXPECT_EQ(Content(L"dst/" + kept), "second");
    EXPECT_EQ(Content(L"data/Trash/files/" + kept), "first");
}

// The real platform with the trash's records written ahead where the queue
// asks; the first removal takes its time, so that the walk gives many
// removals before the thread is through with it.
class RecordsAheadPlatform : public testing::ConcurrentPlatform {
public:
    std::set<std::wstring> unremovable;
    std::wstring unmakeable;
    std::atomic<int> recordsAhead{0};
    // The target and the trash, listed at every pause and read of an answer.
    std::function<std::vector<std::wstring>()> look;
    std::vector<std::vector<std::wstring>> seen;

    void Pause(unsigned ms) override {
        ConcurrentPlatform::Pause(ms);
        seen.push_back(look());
    }
    bool ReadInputLine(std::wstring& line) override {
        seen.push_back(look());
        return ConcurrentPlatform::ReadInputLine(line);
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        const Error removed = unremovable.count(n) ? Error::AccessDenied : inner_.RemoveEntry(d, n, r);
        if (slowFirst_.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return removed;
    }
    std::unique_ptr<PreparedRemoval> PrepareRemoval(TargetDirectory& d, const std::wstring& n, Removal r) override {
        auto prepared = inner_.PrepareRemoval(d, n, r);
        if (prepared) ++recordsAhead;
        return prepared;
    }
    Error MakeSubdirectory(TargetDirectory& p, const std::wstring& n) override {
        return n == unmakeable ? Error::AccessDenied : inner_.MakeSubdirectory(p, n);
    }

private:
    std::atomic<bool> slowFirst_{true};
};

// A mirror into the trash with records written ahead leaves the text, the
// target, the trash (entries, record names and paths) and the error count
// of the run that moves one entry at a time, and the same target and trash
// at every pause and prompt: a record ahead whose move fails or is never
// made is gone by then.
TEST_F(SyncTrashTest, RecordsAheadLeaveTheTrashOfOneMoveAtATime) {
    struct Result {
        Flow flow;
        std::wstring out;
        std::vector<std::wstring> tree;
        std::vector<std::vector<std::wstring>> seen;
        int errors;
        int recordsAhead;
    };
    // The trash: its entries, and each record's Path line.
    const auto trash = [this] {
        std::vector<std::wstring> names = Tree(L"data/Trash");
        for (auto& name : names) {
            if (name.rfind(L"info/", 0) != 0 || name == L"info/") continue;
            const std::string info = Content(L"data/Trash/" + name).value_or("");
            const std::size_t at = info.find("Path=");
            name += L" " + FromNative(info.substr(at, info.find('\n', at) - at));
        }
        return names;
    };
    const auto run = [&](bool concurrent, const std::set<std::wstring>& unremovable, const std::wstring& unmakeable,
                         bool quit) {
        Fresh();
        fs::remove_all(F(L"data"));
        for (const wchar_t* rel : {L"src/a/keep.txt", L"src/z/keep.txt", L"dst/a/keep.txt", L"dst/z/keep.txt"})
            File(rel, "kept");
        Dir(L"src/b");
        for (int i = 0; i < 60; ++i) File(L"dst/a/gone" + std::to_wstring(100 + i) + L".txt", "gone");
        // Read-only ones have their attributes reset first, as their look finds, made ahead or not.
        for (const wchar_t* locked : {L"dst/a/gone110.txt", L"dst/a/gone150.txt"})
            fs::permissions(F(locked), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        File(L"dst/z/gone.txt", "gone");
        RecordsAheadPlatform platform;
        platform.concurrent = concurrent;
        platform.unremovable = unremovable;
        platform.unmakeable = unmakeable;
        platform.look = [&] {
            std::vector<std::wstring> seen = Tree(L"dst");
            for (const auto& name : trash()) seen.push_back(L"trash: " + name);
            return seen;
        };
        if (quit) platform.input = {L"Q"};
        RunState state(platform);
        ParseJobOptions(L"/ms", state.settings);
        state.PromptAnswer = L"Y";
        const Flow flow = DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst"));
        std::vector<std::wstring> tree = platform.look();
        return Result{flow, platform.out, tree, platform.seen, state.totals.ErrorCount, platform.recordsAhead.load()};
    };
    const struct Case {
        const char* what;
        std::set<std::wstring> unremovable;
        std::wstring unmakeable;
        bool quit;
        Flow flow;
        int errors;
    } cases[] = {
        {"all moved", {}, L"", false, Flow::Continue, 0},
        {"moves that fail among records written ahead",
         {L"gone120.txt", L"gone140.txt"},
         L"",
         false,
         Flow::Continue,
         2},
        {"a quit at the prompt right after the moves", {}, L"b", true, Flow::QuitAtErrorPrompt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result alone = run(false, c.unremovable, c.unmakeable, c.quit);
        const Result ahead = run(true, c.unremovable, c.unmakeable, c.quit);
        EXPECT_EQ(alone.flow, c.flow);
        EXPECT_EQ(alone.errors, c.errors);
        EXPECT_EQ(alone.recordsAhead, 0);
        EXPECT_NE(alone.out.find(L"# Attrib. reset hidden/system/r.only: "), std::wstring::npos);
        EXPECT_GT(ahead.recordsAhead, 0) << "no record was written ahead";
        EXPECT_EQ(ahead.flow, alone.flow);
        EXPECT_EQ(ahead.out, alone.out);
        EXPECT_EQ(ahead.tree, alone.tree);
        EXPECT_EQ(ahead.seen, alone.seen);
        EXPECT_EQ(ahead.errors, alone.errors);
    }
}

// A mirror's removals made off the walk while another program changes the
// target between a removal's queueing and its turn, for good and into the
// trash: a folder replaced by a link to outside the target, and a held
// folder moved away with a link to outside put at its name. What a link
// leads to is never touched, and the run says what the run that removes one
// entry at a time says.
// The real platform, listings sorted, several removers where asked; the
// change runs once, right after the walk's mirror has listed the target
// folder of that name: its removals are queued from what was there before.
class ChangingPlatform : public testing::ConcurrentPlatform {
public:
    bool parallel = false;
    std::wstring changeIn;
    std::function<void()> change;
    std::atomic<int> removalsOffMain{0};

    bool RemovesFasterInParallel(const std::wstring&) override { return parallel; }
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        auto listed = ConcurrentPlatform::SearchIn(d, m);
        if (change && !OffMain() && testing::LastName(d.Path()) == changeIn) {
            change();
            change = nullptr;
        }
        return listed;
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        if (OffMain()) ++removalsOffMain;
        // Long enough that the other removers take the next entries.
        if (parallel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inner_.RemoveEntry(d, n, r);
    }
};

TEST_F(SyncTrashTest, ALinkPutInPlaceOfAQueuedRemovalIsRemovedItselfNeverFollowed) {
    std::error_code error;
    fs::create_directory_symlink(F(L"src"), F(L"probe"), error);
    if (error) GTEST_SKIP() << "no directory links here";
    fs::remove(F(L"probe"));
    struct Result {
        Flow flow;
        std::wstring out;
        testing::Names tree, outside, trash;
        int errors;
        int offMain;
    };
    enum class Mode { Alone, OneRemover, Several };
    const auto run = [&](const wchar_t* options, Mode mode, bool parentMoved) {
        Fresh();
        for (const wchar_t* rel : {L"outside", L"aside", L"data", L"home"}) zunda_test::RemoveTree(F(rel));
        Dir(L"home");
        // What the links lead to: names the target's own folders hold too.
        for (int i = 0; i < 4; ++i) File(L"outside/gone" + std::to_wstring(i) + L".txt", "outside");
        File(L"outside/in.txt", "outside");
        ReadOnly(L"outside/gone1.txt");
        for (const wchar_t* rel : {L"src/a/keep.txt", L"src/c/keep.txt", L"dst/a/keep.txt", L"dst/c/keep.txt"})
            File(rel, "kept");
        for (int i = 0; i < 4; ++i) {
            File(L"dst/a/gone" + std::to_wstring(i) + L".txt", "gone");
            File(L"dst/c/gone" + std::to_wstring(i) + L".txt", "gone");
        }
        File(L"dst/a/olddir/in.txt", "gone");
        File(L"dst/c/olddir/in.txt", "gone");
        ReadOnly(L"dst/c/gone1.txt");
        ChangingPlatform os;
        os.concurrent = mode != Mode::Alone;
        os.parallel = mode == Mode::Several;
        if (parentMoved) {
            // The held folder goes aside, a link to outside takes its name.
            os.changeIn = L"c";
            os.change = [&] {
                fs::rename(F(L"dst/c"), F(L"aside"));
                fs::create_directory_symlink(F(L"outside"), F(L"dst/c"));
            };
        } else {
            os.changeIn = L"a";
            os.change = [&] {
                zunda_test::RemoveTree(F(L"dst/a/olddir"));
                fs::create_directory_symlink(F(L"outside"), F(L"dst/a/olddir"));
            };
        }
        RunState state(os);
        ParseJobOptions(options, state.settings);
        state.PromptAnswer = L"Y";
        const Flow flow = DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst"));
        EXPECT_FALSE(os.change) << "the target was never changed";
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Content(L"outside/gone" + std::to_wstring(i) + L".txt"), std::optional<std::string>("outside"));
        }
        EXPECT_TRUE(IsReadOnly(L"outside/gone1.txt")) << "made writable through the link";
        testing::Names trash;
        if (fs::exists(F(L"data/Trash/files"))) trash = Tree(L"data/Trash/files");
        return Result{
            flow, os.out, Tree(L"dst"), Tree(L"outside"), trash, state.totals.ErrorCount, os.removalsOffMain.load()};
    };
    const testing::Names outside{L"gone0.txt", L"gone1.txt", L"gone2.txt", L"gone3.txt", L"in.txt"};
    for (const bool parentMoved : {false, true}) {
        for (const wchar_t* options : {L"/msz", L"/ms"}) {
            SCOPED_TRACE(::testing::Message()
                         << (parentMoved ? "the held folder moved, a link in its place" : "a folder replaced by a link")
                         << (options[3] == L'z' ? ", for good" : ", into the trash"));
            const Result alone = run(options, Mode::Alone, parentMoved);
            EXPECT_EQ(alone.flow, Flow::Continue);
            EXPECT_EQ(alone.outside, outside);
            EXPECT_EQ(alone.offMain, 0);
            for (const Mode mode : {Mode::OneRemover, Mode::Several}) {
                // Trash moves go one at a time.
                if (mode == Mode::Several && options[3] != L'z') continue;
                SCOPED_TRACE(mode == Mode::Several ? "several removers" : "one remover");
                const Result ahead = run(options, mode, parentMoved);
                EXPECT_GT(ahead.offMain, 0) << "no removal left the walk";
                EXPECT_EQ(ahead.flow, alone.flow);
                EXPECT_EQ(ahead.out, alone.out);
                EXPECT_EQ(ahead.tree, alone.tree);
                EXPECT_EQ(ahead.trash, alone.trash);
                EXPECT_EQ(ahead.errors, alone.errors);
                EXPECT_EQ(ahead.outside, outside);
            }
        }
    }
}

}  // namespace
}  // namespace zunda

// A mirror's removals made off the walk while another program changes the
// target between a removal's queueing and its turn: a folder replaced by a
// link to outside the target, and a held folder moved away with a link to
// outside put at its name. What a link leads to is never touched, and the
// run says what the run that removes one entry at a time says.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "posix_test_support.h"
#include "unit/sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using posix_test::ScopedEnv;
using testing::Names;
using testing::SyncTree;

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

class RemovalsReplacedTest : public SyncTree {
protected:
    void SetUp() override {
        SyncTree::SetUp();
        home_.emplace("HOME", F(L"home").string().c_str());
        data_.emplace("XDG_DATA_HOME", F(L"data").string().c_str());
    }
    void TearDown() override {
        data_.reset();
        home_.reset();
        SyncTree::TearDown();
    }

    std::optional<ScopedEnv> home_;
    std::optional<ScopedEnv> data_;
};

TEST_F(RemovalsReplacedTest, ALinkPutInPlaceOfAQueuedRemovalIsRemovedItselfNeverFollowed) {
    std::error_code error;
    fs::create_directory_symlink(F(L"src"), F(L"probe"), error);
    if (error) GTEST_SKIP() << "no directory links here";
    fs::remove(F(L"probe"));
    struct Result {
        Flow flow;
        std::wstring out;
        Names tree, outside, trash;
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
        Names trash;
        if (fs::exists(F(L"data/Trash/files"))) trash = Tree(L"data/Trash/files");
        return Result{
            flow, os.out, Tree(L"dst"), Tree(L"outside"), trash, state.totals.ErrorCount, os.removalsOffMain.load()};
    };
    const Names outside{L"gone0.txt", L"gone1.txt", L"gone2.txt", L"gone3.txt", L"in.txt"};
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

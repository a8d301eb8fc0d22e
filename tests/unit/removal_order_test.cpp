// The mirror's removals made off the walk, on one thread or on several: the
// run writes the same text as the run that removes one entry at a time, and
// the tree at every prompt is the one that run has there; so is the tree at
// every pause with one remover, while several may have finished removals
// they had taken before a failure's warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "sync/directory_pass.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

class OrderPlatform : public testing::ConcurrentPlatform {
public:
    std::set<std::wstring> unremovable;
    std::wstring unmakeable;
    bool parallel = false;
    std::atomic<int> removalsOffMain{0};
    std::mutex removersMutex;
    std::set<std::thread::id> removers;
    // The target tree, listed at every pause and every read of an answer
    // (true: a prompt).
    std::function<std::vector<std::wstring>()> look;
    std::vector<std::pair<bool, std::vector<std::wstring>>> seen;

    bool RemovesFasterInParallel(const std::wstring&) override { return parallel; }
    void Pause(unsigned ms) override {
        ConcurrentPlatform::Pause(ms);
        // Other removers may finish what they took during a failure's pause:
        // the tree is looked at once they have.
        if (parallel) Settle();
        seen.emplace_back(false, look());
    }
    bool ReadInputLine(std::wstring& line) override {
        seen.emplace_back(true, look());
        return ConcurrentPlatform::ReadInputLine(line);
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        if (OffMain()) {
            ++removalsOffMain;
            const std::lock_guard<std::mutex> lock(removersMutex);
            removers.insert(std::this_thread::get_id());
        }
        ++removing;
        // Long enough that the other removers take the next entries.
        if (parallel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Error error = unremovable.count(n) ? Error::AccessDenied : inner_.RemoveEntry(d, n, r);
        lastRemoval = Clock::now().time_since_epoch().count();
        --removing;
        return error;
    }
    Error MakeSubdirectory(TargetDirectory& p, const std::wstring& n) override {
        return n == unmakeable ? Error::AccessDenied : inner_.MakeSubdirectory(p, n);
    }

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<int> removing{0};
    std::atomic<Clock::rep> lastRemoval{0};

    // No removal under way, and none for a while, or a few seconds passed.
    void Settle() const {
        const auto quiet = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(20)).count();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until &&
               (removing > 0 || Clock::now().time_since_epoch().count() - lastRemoval < quiet)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

class RemovalOrderTest : public testing::SyncTree {
protected:
    struct Result {
        Flow flow;
        std::wstring out;
        std::vector<std::wstring> tree;
        std::vector<std::pair<bool, std::vector<std::wstring>>> seen;
        int errors;
        int offMain;
        std::size_t removers;
    };

    enum class Mode { Alone, OneRemover, Several };

    Result Run(const wchar_t* options, Mode mode, const std::set<std::wstring>& unremovable,
               const std::wstring& unmakeable, bool quit) {
        Fresh();
        for (const wchar_t* rel :
             {L"src/a/keep.txt", L"src/c/keep.txt", L"src/fd", L"src/kind/in.txt", L"src/top.txt", L"src/z/keep.txt"}) {
            File(rel, "source");
        }
        Dir(L"src/b");
        for (const wchar_t* rel : {L"dst/a/keep.txt", L"dst/c/keep.txt", L"dst/top.txt", L"dst/z/keep.txt"})
            File(rel, "source");
        // a: removals around one that fails; c, z: removals after a new
        // directory; a file where the source has a directory and the other
        // way round; a read-only file, unlocked with its line.
        for (int i = 0; i < 6; ++i) File(L"dst/a/gone" + std::to_wstring(i) + L".txt", "extra");
        File(L"dst/a/olddir/in.txt", "extra");
        File(L"dst/a/ro.txt", "extra");
        ReadOnly(L"dst/a/ro.txt");
        for (int i = 0; i < 3; ++i) File(L"dst/c/gone" + std::to_wstring(i) + L".txt", "extra");
        File(L"dst/z/gone.txt", "extra");
        File(L"dst/kind", "a file in the target");
        File(L"dst/fd/in.txt", "a directory in the target");
        File(L"dst/gone.txt", "extra");
        OrderPlatform os;
        os.concurrent = mode != Mode::Alone;
        os.parallel = mode == Mode::Several;
        os.unremovable = unremovable;
        os.unmakeable = unmakeable;
        // Copies made ahead stand in files of this run's own that no one
        // else takes for a file (Windows names them).
        os.look = [this] {
            std::vector<std::wstring> tree;
            // At a failure's pause other removers may still be finishing
            // what they took: a folder going away cannot always be listed.
            for (int tries = 0;; ++tries) {
                try {
                    tree = Tree(L"dst");
                    break;
                } catch (const std::filesystem::filesystem_error&) {
                    if (tries == 1000) throw;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            tree.erase(std::remove_if(
                           tree.begin(), tree.end(),
                           [](const std::wstring& name) { return name.find(L".zunda-tmp-") != std::wstring::npos; }),
                       tree.end());
            return tree;
        };
        if (quit) os.input = {L"Q"};
        RunState state(os);
        ParseJobOptions(options, state.settings);
        state.PromptAnswer = L"Y";
        const Flow flow = DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst"));
        return Result{flow,
                      os.out,
                      Tree(L"dst"),
                      os.seen,
                      state.totals.ErrorCount,
                      os.removalsOffMain.load(),
                      os.removers.size()};
    }
};

TEST_F(RemovalOrderTest, SameTextAndTreesAsOneRemovalAtATime) {
    const struct Case {
        const wchar_t* what;
        const wchar_t* options;
        std::set<std::wstring> unremovable;
        std::wstring unmakeable;
        bool quit;
        Flow flow;
        int errors;
    } cases[] = {
        {L"all removed", L"/msz", {}, L"", false, Flow::Continue, 0},
        {L"quiet", L"/msqz", {}, L"", false, Flow::Continue, 0},
        // gone2.txt fails in a and in c.
        {L"a failure in the middle of a directory, one of a whole directory",
         L"/msz",
         {L"gone2.txt", L"olddir"},
         L"",
         false,
         Flow::Continue,
         3},
        {L"the same, quiet", L"/msqz", {L"gone2.txt", L"olddir"}, L"", false, Flow::Continue, 3},
        {L"a quit at the prompt right after a directory's removals",
         L"/msz",
         {},
         L"b",
         true,
         Flow::QuitAtErrorPrompt,
         1},
        {L"the same, quiet, after a failure", L"/msqz", {L"gone4.txt"}, L"b", true, Flow::QuitAtErrorPrompt, 2},
        {L"an answer that goes on", L"/msz", {}, L"b", false, Flow::Continue, 1},
    };
    bool severalTook = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result alone = Run(c.options, Mode::Alone, c.unremovable, c.unmakeable, c.quit);
        EXPECT_EQ(alone.flow, c.flow);
        EXPECT_EQ(alone.errors, c.errors);
        EXPECT_EQ(alone.offMain, 0);
        for (const Mode mode : {Mode::OneRemover, Mode::Several}) {
            SCOPED_TRACE(mode == Mode::Several ? "several removers" : "one remover");
            const Result ahead = Run(c.options, mode, c.unremovable, c.unmakeable, c.quit);
            EXPECT_GT(ahead.offMain, 0) << "no removal left the walk";
            EXPECT_EQ(ahead.flow, alone.flow);
            EXPECT_EQ(ahead.out, alone.out);
            EXPECT_EQ(ahead.tree, alone.tree);
            EXPECT_EQ(ahead.errors, alone.errors);
            // A run that ends at the prompt has not reached the later directories.
            if (c.quit) {
                EXPECT_EQ(std::count(ahead.tree.begin(), ahead.tree.end(), L"z/gone.txt"), 1);
            }
            if (mode == Mode::OneRemover) {
                EXPECT_EQ(ahead.removers, 1u);
                EXPECT_EQ(ahead.seen, alone.seen);
                continue;
            }
            severalTook = severalTook || ahead.removers > 1;
            // At a prompt the tree is the one-thread tree; at a pause every
            // removal written before is done, and what else is gone is only
            // what that run removes later without a prompt between.
            ASSERT_EQ(ahead.seen.size(), alone.seen.size());
            for (std::size_t i = 0; i < alone.seen.size(); ++i) {
                SCOPED_TRACE(i);
                const auto& [prompt, tree] = ahead.seen[i];
                const auto& [onePrompt, oneTree] = alone.seen[i];
                ASSERT_EQ(prompt, onePrompt);
                if (prompt) {
                    EXPECT_EQ(tree, oneTree);
                    continue;
                }
                for (const std::wstring& name : tree) {
                    EXPECT_TRUE(std::binary_search(oneTree.begin(), oneTree.end(), name)) << "not there then: " << name;
                }
                for (const std::wstring& name : oneTree) {
                    if (std::binary_search(tree.begin(), tree.end(), name)) continue;
                    EXPECT_EQ(std::count(alone.tree.begin(), alone.tree.end(), name), 0) << "gone early: " << name;
                    const auto later =
                        std::find_if(alone.seen.begin() + i, alone.seen.end(), [](const auto& s) { return s.first; });
                    if (later != alone.seen.end()) {
                        EXPECT_EQ(std::count(later->second.begin(), later->second.end(), name), 0)
                            << "gone before a prompt: " << name;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(severalTook) << "the removals never ran on more than one thread";
}

}  // namespace
}  // namespace zunda

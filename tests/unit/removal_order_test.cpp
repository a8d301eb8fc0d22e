// The mirror's removals made on a thread of their own, in order: the run
// writes the same text as the run that removes one entry at a time, and the
// tree at every pause and prompt is the one that run has there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include "sync/directory_pass.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

class OrderPlatform : public testing::ConcurrentPlatform {
public:
    std::set<std::wstring> unremovable;
    std::wstring unmakeable;
    std::atomic<int> removalsOffMain{0};
    // The target tree, listed at every pause and every read of an answer.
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
        if (OffMain()) ++removalsOffMain;
        return unremovable.count(n) ? Error::AccessDenied : inner_.RemoveEntry(d, n, r);
    }
    Error MakeSubdirectory(TargetDirectory& p, const std::wstring& n) override {
        return n == unmakeable ? Error::AccessDenied : inner_.MakeSubdirectory(p, n);
    }
};

class RemovalOrderTest : public testing::SyncTree {
protected:
    struct Result {
        Flow flow;
        std::wstring out;
        std::vector<std::wstring> tree;
        std::vector<std::vector<std::wstring>> seen;
        int errors;
        int offMain;
    };

    Result Run(const wchar_t* options, bool concurrent, const std::set<std::wstring>& unremovable,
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
        os.concurrent = concurrent;
        os.unremovable = unremovable;
        os.unmakeable = unmakeable;
        // Copies made ahead stand in files of this run's own that no one
        // else takes for a file (Windows names them).
        os.look = [this] {
            std::vector<std::wstring> tree = Tree(L"dst");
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
        return Result{flow, os.out, Tree(L"dst"), os.seen, state.totals.ErrorCount, os.removalsOffMain.load()};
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result alone = Run(c.options, false, c.unremovable, c.unmakeable, c.quit);
        const Result ahead = Run(c.options, true, c.unremovable, c.unmakeable, c.quit);
        EXPECT_EQ(alone.flow, c.flow);
        EXPECT_EQ(alone.errors, c.errors);
        EXPECT_EQ(alone.offMain, 0);
        EXPECT_GT(ahead.offMain, 0) << "no removal left the walk";
        EXPECT_EQ(ahead.flow, alone.flow);
        EXPECT_EQ(ahead.out, alone.out);
        EXPECT_EQ(ahead.tree, alone.tree);
        EXPECT_EQ(ahead.seen, alone.seen);
        EXPECT_EQ(ahead.errors, alone.errors);
        // A run that ends at the prompt has not reached the later directories.
        if (c.quit) {
            EXPECT_EQ(std::count(ahead.tree.begin(), ahead.tree.end(), L"z/gone.txt"), 1);
        }
    }
}

}  // namespace
}  // namespace zunda

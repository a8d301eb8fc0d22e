// A source subdirectory replaced by another program after the read-ahead
// read it and before the walk enters it: the walk treats what stands there
// then as a walk without the read-ahead would, and changes nothing outside
// the target.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/posix/prefetch.h"
#include "platform/posix/text_encoding.h"
#include "unit/sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using testing::Names;
using testing::SyncTree;

// The real platform, its listings sorted, the read-ahead's listings given to
// the walk; swap runs when the walk opens the directory replaced, once the
// read-ahead has read it.
class SwappingPlatform : public testing::ConcurrentPlatform {
public:
    std::wstring replaced;
    std::function<void()> swap;

    bool OnRotatingDisk(const std::wstring&) override { return false; }
    std::unique_ptr<DirSearch> SearchAhead(const std::wstring& d, Prefetch* a) override {
        return inner_.SearchAhead(d, a);
    }
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& d, Prefetch* a) override {
        Swap(d, a);
        return inner_.OpenDirectory(d, a);
    }
    // The walk opens a subdirectory from its parent.
    std::unique_ptr<DirectoryHandle> OpenDirectoryIn(DirectoryHandle& p, const std::wstring& n, const std::wstring& d,
                                                     Prefetch* a) override {
        Swap(d, a);
        return inner_.OpenDirectoryIn(p, n, d, a);
    }
    void Swap(const std::wstring& d, Prefetch* a) {
        if (d == replaced && a != nullptr && swap) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!posix::TakeReadAhead(a, NativePath(d)) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            swap();
            swap = nullptr;
        }
    }
};

class SourceReplacedTest : public SyncTree {
protected:
    SwappingPlatform swapping;
    RunState walk{swapping};
};

TEST_F(SourceReplacedTest, TheWalkTakesWhatStandsThereWhenItEnters) {
    enum class By { LinkOutside, Renamed, LinkToTarget, LinkToSource };
    struct Case {
        const char* name;
        By by;
        const wchar_t* mode;
        bool targetThere;  // dst/sub holds old.txt from an earlier run
        const wchar_t* line;
        Names tree;
    } cases[] = {
        {"link elsewhere, new target", By::LinkOutside, L"/us", false, nullptr, {L"sub/", L"sub/new.txt"}},
        {"link elsewhere, old target",
         By::LinkOutside,
         L"/us",
         true,
         nullptr,
         {L"sub/", L"sub/new.txt", L"sub/old.txt"}},
        {"link elsewhere, mirror", By::LinkOutside, L"/msz", true, nullptr, {L"sub/", L"sub/new.txt"}},
        {"renamed there", By::Renamed, L"/msz", true, nullptr, {L"sub/", L"sub/new.txt"}},
        {"link to the target", By::LinkToTarget, L"/us", false, L"  #Skip target directory: ", {}},
        {"link to the source", By::LinkToSource, L"/us", false, L"  #Skip directory loop: ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        zunda_test::RemoveTree(F(L"elsewhere"));
        zunda_test::RemoveTree(F(L"gone"));
        File(L"src/sub/old.txt", "old");
        File(L"elsewhere/new.txt", "new");
        if (c.targetThere) File(L"dst/sub/old.txt", "old");
        walk.totals = RunTotals{};
        walk.PromptAnswer = L"Y";
        walk.context = run.context;
        walk.settings = JobSettings{};
        ParseJobOptions(c.mode, walk.settings);
        swapping.out.clear();
        swapping.replaced = P(L"src/sub");
        swapping.swap = [&] {
            fs::rename(F(L"src/sub"), F(L"gone"));
            if (c.by == By::Renamed) fs::rename(F(L"elsewhere"), F(L"src/sub"));
            const wchar_t* to = c.by == By::LinkToTarget ? L"dst" : c.by == By::LinkToSource ? L"src" : L"elsewhere";
            if (c.by != By::Renamed) fs::create_directory_symlink(F(to), F(L"src/sub"));
        };
        DirectoryPass(walk.Pass(), L"*.*", P(L"src"), P(L"dst"));

        std::wstring expected;
        if (c.line != nullptr) {
            expected = Line(c.line + P(L"src/sub"));
        } else {
            if (!c.targetThere) expected += Mkdir(L"dst/sub");
            if (std::wstring(c.mode) == L"/msz") expected += Line(L"\r  *DELETE: " + P(L"dst/sub/old.txt"));
            expected += Listed(L'+', L"dst/sub/new.txt");
        }
        EXPECT_EQ(swapping.out, expected);
        EXPECT_EQ(walk.totals.ErrorCount, 0);
        EXPECT_EQ(Tree(L"dst"), c.tree);
        if (c.by != By::Renamed) {
            EXPECT_EQ(Tree(L"elsewhere"), Names{L"new.txt"});
        }
        EXPECT_EQ(Tree(L"gone"), Names{L"old.txt"});
    }
}

// A file the read-ahead listed and looked at, then removed or replaced in
// the source before the walk copies it: the copy fails as a read, with its
// line, counted, whatever stands there now (a pipe is never waited on); the
// others of the folder are copied, ahead or not.
TEST_F(SourceReplacedTest, AFileGoneOrReplacedAfterItsLookFailsAsARead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> replace;
    } cases[] = {
        {"removed", [](const fs::path& f) { fs::remove(f); }},
        {"a pipe now",
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         }},
        {"a directory now",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        for (int i = 0; i < 6; ++i) File(L"src/sub/f" + std::to_wstring(i) + L".txt", "source");
        Dir(L"dst/sub");
        walk.totals = RunTotals{};
        walk.PromptAnswer = L"Y";
        walk.context = run.context;
        walk.settings = JobSettings{};
        ParseJobOptions(L"/us", walk.settings);
        swapping.out.clear();
        swapping.replaced = P(L"src/sub");
        swapping.swap = [&] { c.replace(F(L"src/sub/f2.txt")); };
        DirectoryPass(walk.Pass(), L"*.*", P(L"src"), P(L"dst"));

        // The read-ahead lists in the folder's own order.
        std::wstring lines = swapping.out;
        for (int i = 0; i < 6; ++i) {
            const std::wstring name = L"sub/f" + std::to_wstring(i) + L".txt";
            std::wstring line = Listed(L'+', L"dst/" + name);
            if (i == 2) line += Warning(L"Unable to read : " + P(L"src/" + name));
            const std::size_t at = lines.find(line);
            ASSERT_NE(at, std::wstring::npos) << fs::path(line).string();
            lines.erase(at, line.size());
        }
        EXPECT_EQ(lines, L"");
        EXPECT_EQ(walk.totals.ErrorCount, 1);
        EXPECT_EQ(walk.totals.FilesTransferred, 5);
        EXPECT_EQ(Tree(L"dst"),
                  (Names{L"sub/", L"sub/f0.txt", L"sub/f1.txt", L"sub/f3.txt", L"sub/f4.txt", L"sub/f5.txt"}));
    }
}

// A source subdirectory replaced by a link right after the walk opened it,
// where nothing was read ahead (the walk lists it by its path): a link to
// the target or to the source above is never walked into itself, level
// after level; it stops at the next level, said as a skip.
class LateSwappingPlatform : public testing::ConcurrentPlatform {
public:
    std::wstring replaced;
    std::function<void()> swap;

    std::unique_ptr<Prefetch> StartPrefetch(const std::wstring&, const std::wstring&, const WalkRules&) override {
        return nullptr;
    }
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& d, Prefetch* a) override {
        return Swapped(d, inner_.OpenDirectory(d, a));
    }
    std::unique_ptr<DirectoryHandle> OpenDirectoryIn(DirectoryHandle& p, const std::wstring& n, const std::wstring& d,
                                                     Prefetch* a) override {
        return Swapped(d, inner_.OpenDirectoryIn(p, n, d, a));
    }

private:
    std::unique_ptr<DirectoryHandle> Swapped(const std::wstring& d, std::unique_ptr<DirectoryHandle> opened) {
        if (d == replaced && swap) {
            swap();
            swap = nullptr;
        }
        return opened;
    }
};

TEST_F(SourceReplacedTest, ALinkPutThereAfterTheOpenIsNeverWalkedIntoItself) {
    struct Case {
        const char* name;
        const wchar_t* to;
        const wchar_t* line;
    } cases[] = {
        {"link to the target", L"dst", L"  #Skip target directory: "},
        {"link to the source", L"src", L"  #Skip directory loop: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        zunda_test::RemoveTree(F(L"gone"));
        File(L"src/sub/old.txt", "old");
        LateSwappingPlatform late;
        late.replaced = P(L"src/sub");
        late.swap = [&] {
            fs::rename(F(L"src/sub"), F(L"gone"));
            fs::create_directory_symlink(F(c.to), F(L"src/sub"));
        };
        RunState state(late);
        ParseJobOptions(L"/us", state.settings);
        state.PromptAnswer = L"Y";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
        EXPECT_FALSE(late.swap) << "never swapped";
        EXPECT_EQ(late.out, Mkdir(L"dst/sub") + Line(c.line + P(L"src/sub/sub")));
        EXPECT_EQ(state.totals.ErrorCount, 0);
        EXPECT_EQ(Tree(L"dst"), Names{L"sub/"});
        EXPECT_EQ(Tree(L"gone"), Names{L"old.txt"});
    }
}

}  // namespace
}  // namespace zunda

// The path tests a job rests on: what stands at a path, and the making of a
// missing directory with its parents.
#include <gtest/gtest.h>

#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

using testing::SyncTree;

// Records what a run asks of the file system, and refuses what it is told.
class CountingPlatform : public DelegatingPlatform {
public:
    using DelegatingPlatform::DelegatingPlatform;
    std::vector<std::wstring> made;
    std::size_t lookups = 0;
    std::set<std::wstring> refuse;  // MakeDirectory fails for these
    std::set<std::wstring> denied;  // GetAttributes fails with access denied

    Error MakeDirectory(const std::wstring& p) override {
        made.push_back(p);
        return refuse.count(p) ? Error::AccessDenied : inner_.MakeDirectory(p);
    }
    Error GetAttributes(const std::wstring& p, std::uint32_t& a) override {
        ++lookups;
        if (denied.count(p)) return Error::AccessDenied;
        return inner_.GetAttributes(p, a);
    }
};

class PathTests : public SyncTree {
protected:
    CountingPlatform counting{os};
};

// Only what is missing is made, outermost first; below a level that cannot
// be made nothing more is tried.
TEST_F(PathTests, MakeDirectoriesMakesWhatIsMissingOutermostFirst) {
    Dir(L"dst/have");
    MakeDirectories(counting, P(L"dst/have/a/b/c"));
    EXPECT_EQ(counting.made, (std::vector<std::wstring>{P(L"dst/have/a"), P(L"dst/have/a/b"), P(L"dst/have/a/b/c")}));
    EXPECT_TRUE(IsExistingDirectory(os, P(L"dst/have/a/b/c")));

    counting.made.clear();
    MakeDirectories(counting, P(L"dst/have/a/b/c"));
    EXPECT_TRUE(counting.made.empty());

    counting.refuse = {P(L"dst/x/y")};
    MakeDirectories(counting, P(L"dst/x/y/z/w"));
    EXPECT_EQ(counting.made, (std::vector<std::wstring>{P(L"dst/x"), P(L"dst/x/y")}));
    EXPECT_FALSE(IsExistingDirectory(os, P(L"dst/x/y")));
}

// A path far longer than any directory can be costs one look per level that
// exists and one attempt at the first that does not.
TEST_F(PathTests, MakeDirectoriesOfAnyLengthStopsAtTheFirstFailure) {
    std::wstring rel = L"dst";
    for (int i = 0; i < 20000; ++i) rel += L"/a";
    counting.refuse = {P(L"dst/a")};
    MakeDirectories(counting, P(rel));
    EXPECT_EQ(counting.made, (std::vector<std::wstring>{P(L"dst/a")}));
    EXPECT_LT(counting.lookups, 30u);
}

// What stands at a path: a lookup that fails for another reason than "not
// found" tells nothing, so that nobody takes the name as missing.
TEST_F(PathTests, PresenceTellsMissingFromUnknown) {
    File(L"src/f.txt", "f");
    Dir(L"src/d");
    counting.denied = {P(L"src/locked")};
    EXPECT_EQ(PathPresence(counting, P(L"src/f.txt")), Presence::File);
    EXPECT_EQ(PathPresence(counting, P(L"src/d")), Presence::Directory);
    EXPECT_EQ(PathPresence(counting, P(L"src/none")), Presence::Missing);
    EXPECT_EQ(PathPresence(counting, P(L"src/none/deeper")), Presence::Missing);
    EXPECT_EQ(PathPresence(counting, P(L"src/locked")), Presence::Unknown);
    const auto dir = counting.OpenDirectory(P(L"src"), nullptr);
    EXPECT_EQ(PresenceIn(counting, *dir, P(L"src"), L"f.txt"), Presence::File);
    EXPECT_EQ(PresenceIn(counting, *dir, P(L"src"), L"none"), Presence::Missing);
}

TEST(RootLength, BothStyles) {
    struct Case {
        const wchar_t* path;
        bool windows;
        std::size_t length;
    };
    const Case cases[] = {
        {L"/", false, 1},
        {L"/home/ann", false, 1},
        {L"rel/dir", false, 0},
        {L"C:\\", true, 3},
        {L"C:\\data\\x", true, 3},
        {L"\\\\server\\share\\x", true, 15},
        {L"\\\\server\\share", true, 14},
        {L"\\\\?\\C:\\x", true, 7},
        {L"\\\\?\\UNC\\server\\share\\x", true, 21},
        {L"rel\\dir", true, 0},
    };
    for (const auto& c : cases) {
        const std::wstring path = c.path;
        EXPECT_EQ(RootLength(path, c.windows ? WindowsStyle() : PosixStyle()), c.length)
            << std::string(path.begin(), path.end());
    }
}

}  // namespace
}  // namespace zunda

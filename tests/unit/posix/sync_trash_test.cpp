// The passes' deletions into the trash, with HOME and XDG_DATA_HOME pointed
// at the test's own tree.
#include "fileops/old_versions.h"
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

}  // namespace
}  // namespace zunda

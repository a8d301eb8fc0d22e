// The target tree on POSIX: directories held open, links seen and never
// followed unseen, every change made in the directory that was opened, and
// temporary files that no other file can be taken for.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::Exists;
using posix_test::ReadFile;
using posix_test::WriteFile;
using zunda_test::TempTree;

FileIdentity IdentityAt(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class PosixTargetTree : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"t", "t/sub", "out"}) ASSERT_EQ(::mkdir((tree / dir).c_str(), 0755), 0);
        WriteFile(tree / "out/keep", "keep");
    }
    std::unique_ptr<TargetDirectory> Open(const std::string& rel) {
        std::unique_ptr<TargetDirectory> dir;
        EXPECT_EQ(os.OpenTargetRoot(FromNative(tree / rel), dir), Error::None) << rel;
        return dir;
    }
    std::unique_ptr<TargetDirectory> Sub(TargetDirectory& parent, const std::wstring& name, Error expected) {
        std::unique_ptr<TargetDirectory> child;
        EXPECT_EQ(os.OpenSubdirectory(parent, name, child), expected);
        return child;
    }
    // Writes a new file through a temporary file and puts it in place.
    Error Put(TargetDirectory& dir, const std::wstring& name, const std::string& content, bool nameTaken = false) {
        TempFile temp;
        const Error made = os.CreateTempFile(dir, name, false, temp);
        if (made != Error::None) return made;
        std::size_t written = 0;
        EXPECT_EQ(os.Write(temp.file, content.data(), content.size(), written), Error::None);
        temp.nameTaken = nameTaken;
        return os.PutInPlace(dir, temp, name);
    }
    // The files below rel that this process still holds open without a name.
    std::vector<std::string> HeldWithoutName(const std::string& rel) const {
        std::vector<std::string> held;
        DIR* fds = ::opendir("/proc/self/fd");
        EXPECT_NE(fds, nullptr);
        if (fds == nullptr) return held;
        while (const dirent* d = ::readdir(fds)) {
            char link[4096];
            const ssize_t n = ::readlinkat(::dirfd(fds), d->d_name, link, sizeof link);
            const std::string to = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "";
            if (to.find((tree / rel).string()) == 0 && to.find(" (deleted)") != std::string::npos) held.push_back(to);
        }
        ::closedir(fds);
        return held;
    }
    std::vector<std::string> Names(const std::string& rel) const {
        std::vector<std::string> names;
        DIR* dir = ::opendir((tree / rel).c_str());
        if (dir == nullptr) return names;
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    TempTree tree;
    PosixPlatform os;
};

TEST_F(PosixTargetTree, ASubdirectorySaysWhenALinkLedThere) {
    ASSERT_EQ(::symlink("../out", (tree / "t/link").c_str()), 0);
    WriteFile(tree / "t/file", "f");
    const auto top = Open("t");

    const auto sub = Sub(*top, L"sub", Error::None);
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->ThroughLink());
    EXPECT_EQ(sub->Identity(), IdentityAt(tree / "t/sub"));
    EXPECT_EQ(sub->Path(), FromNative(tree / "t/sub"));

    const auto linked = Sub(*top, L"link", Error::None);
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->ThroughLink());
    EXPECT_EQ(linked->Identity(), IdentityAt(tree / "out"));
    // Its real place: out, then the tree's own directory, never t.
    const std::vector<FileIdentity> place = linked->RealPlace();
    ASSERT_GE(place.size(), 2u);
    EXPECT_EQ(place[0], IdentityAt(tree / "out"));
    EXPECT_EQ(place[1], IdentityAt(tree.Root().string()));
    EXPECT_EQ(std::count(place.begin(), place.end(), IdentityAt(tree / "t")), 0);

    Sub(*top, L"missing", Error::NotFound);
    Sub(*top, L"file", Error::NotDirectory);
    // A name is one component: never the parent, never a path.
    for (const wchar_t* name : {L"..", L".", L"", L"sub/..", L"../out"}) {
        SCOPED_TRACE(NativeText(name));
        std::unique_ptr<TargetDirectory> child;
        EXPECT_NE(os.OpenSubdirectory(*top, name, child), Error::None);
        EXPECT_NE(os.MakeSubdirectory(*top, name), Error::None);
        EXPECT_NE(os.RemoveEntry(*top, name, Removal::ForGood), Error::None);
    }
    EXPECT_EQ(ReadFile(tree / "out/keep"), "keep");
}

// The held directory is swapped for a link to another folder: every change
// still lands in the directory that was opened.
TEST_F(PosixTargetTree, ChangesStayInTheHeldDirectoryWhenItIsSwappedForALink) {
    WriteFile(tree / "t/sub/old", "old");
    const auto top = Open("t");
    const auto sub = Sub(*top, L"sub", Error::None);
    ASSERT_TRUE(sub);
    ASSERT_EQ(::rename((tree / "t/sub").c_str(), (tree / "t/held").c_str()), 0);
    ASSERT_EQ(::symlink("../out", (tree / "t/sub").c_str()), 0);

    EXPECT_EQ(os.MakeSubdirectory(*sub, L"d"), Error::None);
    EXPECT_EQ(Put(*sub, L"f", "new"), Error::None);
    EXPECT_EQ(os.MoveEntry(*sub, L"old", *sub, L"moved"), Error::None);
    EXPECT_EQ(os.SetArchiveOnly(*sub, L"f"), Error::None);
    EXPECT_EQ(os.RemoveEntry(*sub, L"d", Removal::ForGood), Error::None);
    std::unique_ptr<DirSearch> search = os.SearchIn(*sub, L"*.*");
    std::vector<std::string> listed;
    for (DirEntry entry; search->Next(entry);)
        if (entry.name != L"." && entry.name != L"..") listed.push_back(NativeText(entry.name));
    std::sort(listed.begin(), listed.end());

    EXPECT_EQ(Names("t/held"), (std::vector<std::string>{"f", "moved"}));
    EXPECT_EQ(listed, (std::vector<std::string>{"f", "moved"}));
    EXPECT_EQ(ReadFile(tree / "t/held/f"), "new");
    EXPECT_EQ(Names("out"), std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFile(tree / "out/keep"), "keep");
}

// Files that look like temporary files, and a link under such a name, are
// never written, removed or put in place; the copy's own file is hidden
// until it is complete and leaves no other name behind.
TEST_F(PosixTargetTree, TemporaryFilesNeverTouchANameThatIsTaken) {
    const std::string lookAlike = ".f.zunda-tmp-0123456789abcdef";
    WriteFile(tree / "t/.f.zunda-tmp", "user's own");
    WriteFile(tree / ("t/" + lookAlike), "looks like one");
    ASSERT_EQ(::symlink("../out/keep", (tree / "t/.f.zunda-tmp-fedcba9876543210").c_str()), 0);
    const auto top = Open("t");

    TempFile temp;
    ASSERT_EQ(os.CreateTempFile(*top, L"f", false, temp), Error::None);
    EXPECT_TRUE(temp.name.empty() || IsTemporaryName(temp.name, PosixStyle())) << NativeText(temp.name);
    std::size_t written = 0;
    EXPECT_EQ(os.Write(temp.file, "new", 3, written), Error::None);
    os.DiscardTempFile(*top, temp);
    EXPECT_FALSE(Exists(tree / "t/f"));

    EXPECT_EQ(Put(*top, L"f", "new"), Error::None);
    EXPECT_EQ(ReadFile(tree / "t/f"), "new");
    EXPECT_EQ(ReadFile(tree / "t/.f.zunda-tmp"), "user's own");
    EXPECT_EQ(ReadFile(tree / ("t/" + lookAlike)), "looks like one");
    EXPECT_EQ(ReadFile(tree / "out/keep"), "keep");
    EXPECT_EQ(Names("t"),
              (std::vector<std::string>{".f.zunda-tmp", lookAlike, ".f.zunda-tmp-fedcba9876543210", "f", "sub"}));
    struct stat st {};
    ASSERT_EQ(::lstat((tree / "t/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PosixTargetTree, PutInPlaceReplacesALinkItself) {
    ASSERT_EQ(::symlink("../out/keep", (tree / "t/target").c_str()), 0);
    const auto top = Open("t");
    EXPECT_EQ(Put(*top, L"target", "new"), Error::None);
    EXPECT_EQ(ReadFile(tree / "t/target"), "new");
    EXPECT_EQ(ReadFile(tree / "out/keep"), "keep");
    // A directory of that name stays, and so does the name's old content.
    EXPECT_NE(Put(*top, L"sub", "new"), Error::None);
    EXPECT_EQ(Names("t"), (std::vector<std::string>{"sub", "target"}));
}

// A file renamed over is let go of on a thread of its own, which frees its
// blocks: once that thread is done (a call that found no room waits for it)
// the process holds nothing of it. The name has the new content; another
// name of a file renamed over keeps the old one.
TEST_F(PosixTargetTree, AFileRenamedOverIsLetGoOf) {
    WriteFile(tree / "t/old", std::string(1 << 20, 'o'));
    WriteFile(tree / "t/shared", "shared");
    ASSERT_EQ(::link((tree / "t/shared").c_str(), (tree / "out/other").c_str()), 0);
    const auto top = Open("t");
    // With the hint that the name is taken, and without; a wrong hint still
    // puts the file in place.
    EXPECT_EQ(Put(*top, L"old", "new", true), Error::None);
    EXPECT_EQ(Put(*top, L"shared", "new shared"), Error::None);
    EXPECT_EQ(Put(*top, L"fresh", "fresh", true), Error::None);
    posix::RoomAfterClosing(ENOSPC);

    EXPECT_EQ(ReadFile(tree / "t/old"), "new");
    EXPECT_EQ(ReadFile(tree / "t/shared"), "new shared");
    EXPECT_EQ(ReadFile(tree / "out/other"), "shared");
    EXPECT_EQ(ReadFile(tree / "t/fresh"), "fresh");
    EXPECT_EQ(Names("t"), (std::vector<std::string>{"fresh", "old", "shared", "sub"}));
    EXPECT_EQ(HeldWithoutName("t"), std::vector<std::string>{});
}

// The closing thread is not woken for each file: one file alone is closed
// all the same, without anyone waiting for it.
TEST_F(PosixTargetTree, ALoneFileRenamedOverIsClosedSoon) {
    WriteFile(tree / "t/old", std::string(1 << 16, 'o'));
    const auto top = Open("t");
    EXPECT_EQ(Put(*top, L"old", "new", true), Error::None);
    std::vector<std::string> held = HeldWithoutName("t");
    for (int i = 0; i < 200 && !held.empty(); ++i) {
        ::usleep(5000);
        held = HeldWithoutName("t");
    }
    EXPECT_EQ(held, std::vector<std::string>{});
}

TEST_F(PosixTargetTree, ArchiveOnlyAddsTheOwnersWriteBitButNeverThroughALink) {
    WriteFile(tree / "t/ro", "x", 0444);
    WriteFile(tree / "out/linked", "x", 0444);
    ASSERT_EQ(::symlink("../out/linked", (tree / "t/link").c_str()), 0);
    const auto top = Open("t");
    auto mode = [&](const std::string& rel) {
        struct stat st {};
        ::stat((tree / rel).c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(os.SetArchiveOnly(*top, L"ro"), Error::None);
    EXPECT_EQ(mode("t/ro"), 0644u);
    EXPECT_EQ(os.SetArchiveOnly(*top, L"link"), Error::None);
    EXPECT_EQ(mode("out/linked"), 0444u);
    EXPECT_EQ(os.SetArchiveOnly(*top, L"missing"), Error::NotFound);
}

// A plain Linux folder tells letter case apart; it can say so only from a
// name it holds, since a missing one finds nothing in either case.
TEST_F(PosixTargetTree, TellsCaseApartFromANameItHolds) {
    WriteFile(tree / "t/Name", "n");
    const auto dir = Open("t");
    EXPECT_FALSE(dir->TellsCaseApart(L"missing"));
    EXPECT_TRUE(dir->TellsCaseApart(L"Name"));
    EXPECT_EQ(dir->ListedName(L"NAME"), L"");
}

}  // namespace
}  // namespace zunda

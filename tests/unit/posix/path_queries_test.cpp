/*
 * Checks what the platform says about paths: their full form, attributes, openability, folder
 * listings and identities. PosixPaths sets up a tree with files, folders, a fifo and links, and
 * its tests ask about them by wide path, turning listed names back into native bytes to compare.
 * Tests that depend on missing permissions change a folder's mode, ask as an ordinary user, and
 * put the mode back before they judge the answer.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/posix/posix_platform.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::AsUnprivileged;
using posix_test::WriteFile;
using zunda_test::TempTree;

std::wstring Wide(const std::string& s) { return FromNative(s); }

// Empty when getcwd fails, for instance on a path longer than the buffer; the caller asserts
// against that.
std::wstring CurrentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? FromNative(buffer) : std::wstring();
}

TEST(PosixFullPath, ResolvesDotsByTextAndKeepsATrailingSlash) {
    PosixPlatform os;
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // The path is worked out from its text alone, so /a/../b is /b whether or not /a exists or is
    // a link. A slash at the end survives, as in /a/b/../ giving /a/, but a final dot leaves none
    // behind. Going up from the root stays there, and backslash, colon and three dots are ordinary
    // name characters.
    const Case cases[] = {
        {L"", L""},
        {L"/", L"/"},
        {L"//", L"/"},
        {L"/a/b", L"/a/b"},
        {L"//a///b", L"/a/b"},
        {L"/a/./b", L"/a/b"},
        {L"/a/../b", L"/b"},
        {L"/..", L"/"},
        {L"/../../a", L"/a"},
        {L"/data/", L"/data/"},
        {L"/a/b/.", L"/a/b"},
        {L"/a/b/..", L"/a"},
        {L"/a/b/../", L"/a/"},
        {L"/a\\b:c", L"/a\\b:c"},
        {L"/.hidden/...", L"/.hidden/..."},
    };
    for (const auto& c : cases) EXPECT_EQ(os.FullPath(c.in), c.out) << c.in;
}

TEST(PosixFullPath, RelativePathsHangBelowTheCurrentDirectory) {
    PosixPlatform os;
    const std::wstring cwd = CurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    // With the root as current directory, plain joining would give //x/y.
    EXPECT_EQ(os.FullPath(L"x/y"), cwd == L"/" ? L"/x/y" : cwd + L"/x/y");
    EXPECT_EQ(os.FullPath(L"."), cwd);
    EXPECT_EQ(os.FullPath(L"./x/../"), cwd == L"/" ? L"/" : cwd + L"/");
}

class PosixPaths : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(tree / "file", "x");
        WriteFile(tree / ".dot", "x");
        WriteFile(tree / "readonly", "x", 0444);
        ASSERT_EQ(mkdir((tree / "dir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree / ".dotdir").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
        // No entry called gone is made, so this link leads nowhere.
        ASSERT_EQ(symlink("gone", (tree / "dangling").c_str()), 0);
        // A relative target is resolved from the folder that holds the link, not from the current
        // directory.
        ASSERT_EQ(symlink("dir", (tree / "dirlink").c_str()), 0);
    }
    std::wstring At(const std::string& name) { return Wide(tree / name); }

    TempTree tree;
    PosixPlatform os;
};

TEST_F(PosixPaths, AttributesFollowLinksAndMapTheFileTypes) {
    // Linux file systems commonly allow 255 bytes in a name, so 300 is refused as a name and not
    // reported as missing.
    const std::string longName(300, 'n');
    struct Case {
        std::string name;
        bool found;
        std::uint32_t attributes;
        Error error;
    };
    // Hidden comes from the leading dot. A link is judged by its target, so dirlink is a directory
    // and dangling is not found. A path that goes on below a plain file gives PathNotFound, which
    // keeps it apart from a name that is merely missing.
    const Case cases[] = {
        {"file", true, AttrArchive, Error::None},
        {".dot", true, AttrArchive | AttrHidden, Error::None},
        {"readonly", true, AttrArchive | AttrReadOnly, Error::None},
        {"dir", true, AttrDirectory, Error::None},
        {"dir/", true, AttrDirectory, Error::None},
        {".dotdir", true, AttrDirectory | AttrHidden, Error::None},
        {"dirlink", true, AttrDirectory, Error::None},
        {"fifo", true, AttrSystem, Error::None},
        {"dangling", false, 0, Error::NotFound},
        {"missing", false, 0, Error::NotFound},
        {"file/below", false, 0, Error::PathNotFound},
        {longName, false, 0, Error::InvalidName},
    };
    for (const auto& c : cases) {
        std::uint32_t attributes = 0;
        EXPECT_EQ(os.GetAttributes(At(c.name), attributes), c.error) << c.name;
        if (c.found) {
            EXPECT_EQ(attributes, c.attributes) << c.name;
        }
    }
}

TEST_F(PosixPaths, CanOpenNeverWaitsOnAFifoAndTellsFilesFromDirectories) {
    // No one has the fifo open for writing, so an ordinary blocking open for reading would never
    // return.
    EXPECT_EQ(os.CanOpen(At("fifo"), false), Error::None);
    EXPECT_EQ(os.CanOpen(At("dirlink"), true), Error::None);
    // The flag asks for a directory; a plain file in that place is an error, although it exists.
    EXPECT_EQ(os.CanOpen(At("file"), true), Error::PathNotFound);
    EXPECT_EQ(os.CanOpen(At("dangling"), false), Error::NotFound);
}

TEST_F(PosixPaths, FindEntryLooksTheNameUpInItsDirectory) {
    std::uint32_t attributes = 0;
    EXPECT_EQ(os.FindEntry(At(".dot"), attributes), Error::None);
    EXPECT_EQ(attributes & (AttrHidden | AttrArchive | AttrDirectory), AttrHidden | AttrArchive);
    // The name itself is what counts here, so a link without a target is found, where
    // GetAttributes says NotFound.
    EXPECT_EQ(os.FindEntry(At("dangling"), attributes), Error::None);
    EXPECT_EQ(attributes & AttrDirectory, 0u);
    EXPECT_EQ(os.FindEntry(At("missing"), attributes), Error::NotFound);
    // The root has no name in a folder above it to look up.
    EXPECT_NE(os.FindEntry(L"/", attributes), Error::None);
}

// Runs a search to its end and gathers the entries by native name, so the order of the listing
// does not matter. The read-only bit is taken out, which is why the file readonly is expected with
// AttrArchive alone.
std::map<std::string, std::uint32_t> Listing(Platform& os, const std::wstring& dir, const std::wstring& mask) {
    std::map<std::string, std::uint32_t> found;
    auto search = os.Search(dir, mask);
    DirEntry entry;
    while (search->Next(entry)) found[NativePath(entry.name)] = entry.attributes & ~AttrReadOnly;
    return found;
}

TEST_F(PosixPaths, SearchClassifiesEntriesAndMatchesMasks) {
    WriteFile(tree / "a.TXT", "x");
    WriteFile(tree / "b.txt", "x");
    const std::map<std::string, std::uint32_t> all = {
        {".", AttrDirectory},
        {"..", AttrDirectory},
        {"file", AttrArchive},
        {".dot", AttrArchive | AttrHidden},
        {"readonly", AttrArchive},
        {"dir", AttrDirectory},
        {".dotdir", AttrDirectory | AttrHidden},
        {"dirlink", AttrDirectory},
        {"fifo", AttrSystem},
        {"dangling", AttrSystem},
        {"a.TXT", AttrArchive},
        {"b.txt", AttrArchive},
    };
    // The mask *.* takes every name, also those without a dot such as file.
    EXPECT_EQ(Listing(os, Wide(tree.Root().string()), L"*.*"), all);
    using Names = std::map<std::string, std::uint32_t>;
    EXPECT_EQ(Listing(os, Wide(tree.Root().string()), L"*.txt"),
              (Names{{"a.TXT", AttrArchive}, {"b.txt", AttrArchive}}));
    // Case is ignored, and ? stands for exactly one character: dir and dirlink match, while
    // .dotdir does not because its second character is d.
    EXPECT_EQ(Listing(os, Wide(tree.Root().string()), L"?IR*"),
              (Names{{"dir", AttrDirectory}, {"dirlink", AttrDirectory}}));
    // A search that cannot start yields no entries, just like one that finds nothing.
    EXPECT_TRUE(Listing(os, At("missing"), L"*.*").empty());
    EXPECT_TRUE(Listing(os, At("file"), L"*.*").empty());
}

TEST_F(PosixPaths, SearchTakesTheTypeFromTheListingWithoutAStat) {
    // Without search permission no entry can be stat'ed; the listing's own
    // type must still tell files from directories.
    ASSERT_EQ(chmod(tree.Root().c_str(), 0444), 0);
    // Root could stat the entries in spite of mode 0444, so the listing has to run as an ordinary
    // user.
    const auto found = AsUnprivileged([&] {
        std::string text;
        for (const auto& [name, attributes] : Listing(os, Wide(tree.Root()), L"*.*")) {
            // Only these two are compared, since a link's target cannot be looked up under this
            // mode. The map is sorted by name, so dir comes before file in the text.
            if (name == "file" || name == "dir") text += name + "=" + std::to_string(attributes) + " ";
        }
        return text;
    });
    chmod(tree.Root().c_str(), 0755);
    EXPECT_EQ(found, "dir=" + std::to_string(AttrDirectory) + " file=" + std::to_string(AttrArchive) + " ");
}

// A folder on the way that the user may not enter: every call says so, in
// the same words.
TEST_F(PosixPaths, WithoutAccessEachCallSaysSo) {
    ASSERT_EQ(::mkdir((tree / "locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree / "locked/sub").c_str(), 0755), 0);
    WriteFile(tree / "locked/f", "x");
    // Without search permission on this folder no path through it can be resolved, and without
    // read permission it cannot be listed.
    ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
    const auto said = AsUnprivileged([&] {
        std::uint32_t attributes = 0;
        FileIdentity identity;
        std::vector<FileIdentity> chain;
        FileTime time = 0;
        std::unique_ptr<TextFile> text;
        std::unique_ptr<TargetDirectory> held;
        DirEntry entry;
        const auto search = os.Search(At("locked"), L"*.*");
        // Next simply ends, as it would on an empty folder; the reason has to be asked of Failure
        // afterwards.
        while (search->Next(entry)) {
        }
        // All calls are made before any is judged, so one wrong answer does not hide the others.
        const std::pair<const char*, Error> calls[] = {
            {"GetAttributes", os.GetAttributes(At("locked/f"), attributes)},
            {"CanOpen", os.CanOpen(At("locked/f"), false)},
            {"FindEntry", os.FindEntry(At("locked/f"), attributes)},
            {"Identity", os.Identity(At("locked/f"), identity)},
            {"AncestorIdentities", os.AncestorIdentities(At("locked/sub"), chain)},
            {"GetLastWriteTime", os.GetLastWriteTime(At("locked/f"), time)},
            {"Search", search->Failure()},
            {"OpenTextFile", os.OpenTextFile(At("locked/f"), text)},
            {"WriteTextFile", os.WriteTextFile(At("locked/new"), L"x")},
            {"MakeDirectory", os.MakeDirectory(At("locked/new"))},
            {"OpenTargetRoot", os.OpenTargetRoot(At("locked/sub"), held)},
        };
        std::string result;
        for (const auto& [call, error] : calls) {
            // Only calls with another answer are written down, by name and error number, so an
            // empty text means that all agree.
            if (error != Error::AccessDenied) result += std::string(call) + "=" + std::to_string(int(error)) + " ";
        }
        return result;
    });
    chmod((tree / "locked").c_str(), 0755);
    EXPECT_EQ(said, "") << "calls that did not say AccessDenied";
}

TEST_F(PosixPaths, ANameOfAnyBytesSurvives) {
    // None of these bytes is valid UTF-8 where it stands: FF never occurs in it, C3 needs a
    // continuation byte but is followed by n, and 80 continues nothing.
    const std::string name = "bad\xFF\xC3name\x80";
    WriteFile(tree / name, "content");
    const auto found = Listing(os, Wide(tree.Root().string()), L"bad*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, name);
    std::uint32_t attributes = 0;
    // The listing tested the way from bytes to wide text and back; this opens the way in, where
    // the wide name must lead to the same entry.
    EXPECT_EQ(os.GetAttributes(At(name), attributes), Error::None);
}

TEST_F(PosixPaths, AncestorIdentitiesClimbToTheRoot) {
    std::vector<FileIdentity> chain;
    ASSERT_EQ(os.AncestorIdentities(At("dirlink"), chain), Error::None);
    // The folder, the tree's root and the file system's root are at least three, which also guards
    // the indexes below.
    ASSERT_GE(chain.size(), 3u);
    const auto id = [&](const std::wstring& path) {
        FileIdentity identity;
        EXPECT_EQ(os.Identity(path, identity), Error::None);
        return identity;
    };
    // The climb starts at the folder the link leads to, not at the link.
    EXPECT_EQ(chain[0], id(At("dir")));
    EXPECT_EQ(chain[1], id(Wide(tree.Root().string())));
    EXPECT_EQ(chain.back(), id(L"/"));
    EXPECT_EQ(os.AncestorIdentities(At("missing"), chain), Error::NotFound);
    FileIdentity identity;
    EXPECT_EQ(os.Identity(At("missing"), identity), Error::NotFound);
}

}  // namespace
}  // namespace zunda

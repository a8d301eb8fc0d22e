// Attributes, opening tests, identities and directory searches of the Win32
// layer on a real tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"
#include "unit/text_file_support.h"
#include "win32_test_support.h"

namespace zunda {
namespace {

using zunda_test::TempTree;

// Asks the platform about a small real tree: attributes, whether a path opens, identities, full
// paths, the form a path takes in file calls, and directory searches. A test starts from a new
// tree with two files and a directory, and some add to it. Opening is kept apart from finding and
// identifying, since a file held by another handle refuses the first and still allows the others.
class Win32PathQueries : public ::testing::Test {
protected:
    void SetUp() override {
        tree.PutFile(L"plain.txt", "plain");
        tree.PutFile(L"hidden.txt", "hidden");
        SetFileAttributesW(tree.At(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
        tree.MakeDir(L"sub");
    }

    FileIdentity Id(const std::wstring& path) {
        FileIdentity identity;
        // ASSERT_EQ returns without a value and cannot be used in a function that returns one. A
        // failure here marks the test as failed, and the test goes on.
        EXPECT_EQ(os.Identity(path, identity), Error::None);
        return identity;
    }

    Win32Platform os;
    TempTree tree;
};

TEST_F(Win32PathQueries, AttributesCarryTheRealBits) {
    std::uint32_t attributes = 0;
    ASSERT_EQ(os.GetAttributes(tree.At(L"hidden.txt"), attributes), Error::None);
    // Masked, because the system may set further bits on a new file, such as archive, that would
    // break the comparison.
    EXPECT_EQ(attributes & (AttrHidden | AttrReadOnly | AttrDirectory), AttrHidden | AttrReadOnly);
    ASSERT_EQ(os.GetAttributes(tree.At(L"sub"), attributes), Error::None);
    EXPECT_TRUE(attributes & AttrDirectory);
    EXPECT_FALSE(attributes & AttrReparsePoint);
}

TEST_F(Win32PathQueries, FailedAttributeReadsSayWhy) {
    struct Case {
        std::wstring path;
        Error error;
    };
    // A missing last name and a missing directory above it are told apart, and a name with
    // characters Windows forbids is neither.
    const Case cases[] = {
        {tree.At(L"missing.txt"), Error::NotFound},
        {tree.At(L"missing\\deeper.txt"), Error::PathNotFound},
        {tree.At(L"bad<name>.txt"), Error::InvalidName},
    };
    for (const auto& c : cases) {
        std::uint32_t attributes = 0;
        EXPECT_EQ(os.GetAttributes(c.path, attributes), c.error) << std::string(c.path.begin(), c.path.end());
    }
}

TEST_F(Win32PathQueries, CanOpenNeedsTheDirectoryFlagAndFreeSharing) {
    EXPECT_EQ(os.CanOpen(tree.At(L"sub"), true), Error::None);
    EXPECT_NE(os.CanOpen(tree.At(L"sub"), false), Error::None);
    EXPECT_EQ(os.CanOpen(tree.At(L"plain.txt"), false), Error::None);
    EXPECT_EQ(os.CanOpen(tree.At(L"missing.txt"), false), Error::NotFound);

    // Held open without sharing: the open fails, the directory entry stays.
    HANDLE held = CreateFileW(tree.At(L"plain.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os.CanOpen(tree.At(L"plain.txt"), false), Error::SharingViolation);
    // Starts with the directory bit set, so the check below passes only if FindEntry really wrote
    // the attributes.
    std::uint32_t attributes = AttrDirectory;
    EXPECT_EQ(os.FindEntry(tree.At(L"plain.txt"), attributes), Error::None);
    EXPECT_FALSE(attributes & AttrDirectory);
    FileTime time = 0;
    // A handle without sharing refuses opens that ask to read, write or delete. Time and identity
    // must still be had, so neither call may depend on such an open.
    EXPECT_EQ(os.GetLastWriteTime(tree.At(L"plain.txt"), time), Error::None);
    FileIdentity identity;
    EXPECT_EQ(os.Identity(tree.At(L"plain.txt"), identity), Error::None);
    CloseHandle(held);

    EXPECT_EQ(os.FindEntry(tree.At(L"missing.txt"), attributes), Error::NotFound);
}

TEST_F(Win32PathQueries, IdentityIsTheObjectNotTheSpelling) {
    const FileIdentity plain = Id(tree.At(L"plain.txt"));
    // The detour through sub and the other letter case lead to the same file, so the identities
    // must be equal.
    EXPECT_EQ(Id(tree.At(L"sub\\..\\PLAIN.TXT")), plain);
    EXPECT_FALSE(Id(tree.At(L"hidden.txt")) == plain);
}

TEST_F(Win32PathQueries, AncestorsClimbToTheDriveRoot) {
    tree.MakeDir(L"sub\\deep");
    std::vector<FileIdentity> chain;
    // The trailing backslash must not shift the chain: its first element is the directory itself,
    // followed by its parents up to the drive root.
    ASSERT_EQ(os.AncestorIdentities(tree.At(L"sub\\deep\\"), chain), Error::None);
    ASSERT_GE(chain.size(), 4u);
    EXPECT_EQ(chain[0], Id(tree.At(L"sub\\deep")));
    EXPECT_EQ(chain[1], Id(tree.At(L"sub")));
    EXPECT_EQ(chain[2], Id(tree.Root().wstring()));
    // The first three characters are the root only for a path with a drive letter, so the
    // temporary tree must not lie on a network share.
    const std::wstring root = os.FullPath(tree.Root().wstring()).substr(0, 3);  // "X:\"
    EXPECT_EQ(chain.back(), Id(root));
}

TEST_F(Win32PathQueries, FullPathResolvesDotsAndSlashes) {
    EXPECT_EQ(os.FullPath(tree.Root().wstring() + L"/sub/./x/../y.txt"), tree.At(L"sub\\y.txt"));
    // Longer than one name may be and than the classic path limit of 260: FullPath works on the
    // text alone, and no such file has to exist.
    const std::wstring longName(300, L'n');
    EXPECT_EQ(os.FullPath(tree.Root().wstring() + L"\\" + longName), tree.At(longName));
}

// A full path goes behind "\\?\" as it stands; any other is made full first.
// A reserved name is a file, never the device; a name Windows cuts and a NUL
// have no form at all.
TEST_F(Win32PathQueries, FileCallsTakeTheLongFormOfTheFullPath) {
    const std::wstring root = tree.Root().wstring();
    // A lone backslash becomes the root of the current drive, whose letter the case without a
    // drive below needs.
    const std::wstring drive = os.FullPath(L"\\").substr(0, 2);
    struct Case {
        std::wstring path;
        std::wstring form;
    };
    // An empty form means the path is refused. A share trades its two leading backslashes for the
    // UNC prefix. Dots and slashes are resolved before the prefix goes on, so C:\data\..\x/y
    // becomes C:\x\y first. A space at the end of an inner part is kept, but a dot there is
    // refused. What already has the long or the device prefix passes unchanged, even with a dot at
    // its end.
    const Case cases[] = {
        {L"C:\\data\\aux", L"\\\\?\\C:\\data\\aux"},
        {L"C:\\data\\com1.txt", L"\\\\?\\C:\\data\\com1.txt"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\nul.txt", L"\\\\?\\UNC\\server\\share\\nul.txt"},
        {L"C:\\data\\..\\x/y", L"\\\\?\\C:\\x\\y"},
        {L"C:\\spaced \\dir", L"\\\\?\\C:\\spaced \\dir"},
        {L"\\data\\prn.log", L"\\\\?\\" + drive + L"\\data\\prn.log"},
        {L"\\\\?\\C:\\as\\it\\is.", L"\\\\?\\C:\\as\\it\\is."},
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},
        {L"C:\\data\\a.", L""},
        {L"C:\\data\\b ", L""},
        {L"C:\\dir.\\file", L""},
        {L"C:\\data\\a" + std::wstring(1, L'\0') + L"b", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::FileCallPath(c.path), c.form) << std::string(c.path.begin(), c.path.end());
    }
    EXPECT_EQ(os.FullPath(root + L"\\con.txt"), root + L"\\con.txt");
    EXPECT_EQ(os.FullPath(root + L"\\sub\\..\\aux"), root + L"\\aux");

    // The names that Windows keeps for devices are files like any other.
    for (const std::wstring name : {L"aux", L"com1.txt", L"con.txt", L"nul.txt", L"prn.log"}) {
        ASSERT_EQ(os.WriteTextFile(tree.At(name), L"text of " + name), Error::None);
        std::wstring text;
        EXPECT_TRUE(testing::ReadWholeText(os, tree.At(name), text));
        // Reading the same text back shows that it went into a file, as a device would not have
        // kept it.
        EXPECT_EQ(text, L"text of " + name);
        std::uint32_t attributes = 0;
        EXPECT_EQ(os.GetAttributes(tree.At(name), attributes), Error::None);
        EXPECT_EQ(attributes & (AttrDirectory | AttrSystem), 0u);
    }
    auto search = os.Search(root, L"com1.*");
    DirEntry entry;
    ASSERT_TRUE(search->Next(entry));
    EXPECT_EQ(entry.name, L"com1.txt");
}

TEST_F(Win32PathQueries, SearchGivesAttributesAndNeverFails) {
    auto search = os.Search(tree.Root().wstring(), L"*.*");
    DirEntry entry;
    int seen = 0;
    while (search->Next(entry)) {
        const std::uint32_t bits = entry.attributes & (AttrHidden | AttrDirectory);
        if (entry.name == L"sub") {
            EXPECT_EQ(bits, AttrDirectory);
        } else if (entry.name == L"hidden.txt") {
            EXPECT_EQ(bits, AttrHidden);
        } else if (entry.name == L"plain.txt") {
            EXPECT_EQ(bits, 0u);
        }
        ++seen;
    }
    // The three entries of the tree and the two dot entries, which the search does not filter out:
    // a caller has to skip them itself.
    EXPECT_EQ(seen, 5);
    // Asking again after the end is allowed and gives false once more.
    EXPECT_FALSE(search->Next(entry));

    auto missing = os.Search(tree.At(L"missing"), L"*.*");
    // A directory that is missing still gives a search object, one without entries, so a caller
    // can go straight to Next.
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->Next(entry));
}

}  // namespace
}  // namespace zunda

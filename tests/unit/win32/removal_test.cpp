// Removals from a held target directory through the Win32 layer: files and
// whole trees for good, at any length, and, where the run gave the test a
// home of its own, into the recycle bin (under Wine the freedesktop trash of
// XDG_DATA_HOME), which takes no path of MAX_PATH or more.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace zunda {
namespace {

using win32_test::Exists;
using zunda_test::TempTree;

constexpr Removal kForGood = Removal::ForGood;
constexpr Removal kToRecycleBin = Removal::ToTrash;

// Removes the entry at path from its directory held open.
bool Remove(Win32Platform& os, const std::wstring& path, Removal removal) {
    const std::size_t at = path.rfind(L'\\');
    std::unique_ptr<TargetDirectory> dir;
    if (os.OpenTargetRoot(path.substr(0, at), dir) != Error::None) return false;
    return os.RemoveEntry(*dir, path.substr(at + 1), removal) == Error::None;
}

TEST(Win32RemoveEntry, DeletesAFileForGood) {
    Win32Platform os;
    TempTree tree;
    tree.PutFile(L"a.txt", "a");
    tree.PutFile(L"b.txt", "b");
    EXPECT_TRUE(Remove(os, tree.At(L"a.txt"), kForGood));
    EXPECT_FALSE(Exists(tree.At(L"a.txt")));
    EXPECT_TRUE(Exists(tree.At(L"b.txt")));
    EXPECT_FALSE(Remove(os, tree.At(L"a.txt"), kForGood));
}

TEST(Win32RemoveEntry, DeletesADirectoryWithEverythingInIt) {
    Win32Platform os;
    TempTree tree;
    tree.MakeDir(L"d");
    tree.MakeDir(L"d\\e");
    tree.PutFile(L"d\\e\\deep.txt", "x");
    tree.PutFile(L"d\\hidden.txt", "x");
    SetFileAttributesW(tree.At(L"d\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    tree.PutFile(L"d2.txt", "kept");  // a name that begins like the directory's
    EXPECT_TRUE(Remove(os, tree.At(L"d"), kForGood));
    EXPECT_FALSE(Exists(tree.At(L"d")));
    EXPECT_TRUE(Exists(tree.At(L"d2.txt")));
}

// The shell takes no path of 260 units or more: the recycle bin refuses
// one; for good, the long-path calls delete it.
TEST(Win32RemoveEntry, LongPathsGoForGoodOnly) {
    Win32Platform os;
    TempTree tree;
    std::wstring path = L"\\\\?\\" + tree.Root().wstring();
    const std::wstring level(200, L'l');
    while (path.size() < 700) {
        path += L"\\" + level;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    }
    const HANDLE file = CreateFileW((path + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const std::wstring full = path.substr(4);
    EXPECT_FALSE(Remove(os, full, kToRecycleBin));
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(Remove(os, full, kForGood));
    EXPECT_FALSE(Exists(path));
    path.resize(path.rfind(L'\\'));
    EXPECT_TRUE(Exists(path));
    // The tree's own removal goes no deeper than MAX_PATH.
    const std::size_t top = 4 + tree.Root().wstring().size();
    for (; path.size() > top; path.resize(path.rfind(L'\\'))) RemoveDirectoryW(path.c_str());
}

// The recycle bin of Wine is the trash of XDG_DATA_HOME; the test uses it
// only when the run pointed that into the build's own test home.
std::wstring TestTrashHome() {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const wchar_t* data = _wgetenv(L"XDG_DATA_HOME");
    if (!wine || data == nullptr) return std::wstring();
    std::wstring unixPath = data;
    if (unixPath.find(L"/zunda-unit-home/") == std::wstring::npos || unixPath[0] != L'/') return std::wstring();
    std::wstring path = L"Z:" + unixPath;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

TEST(Win32RemoveEntry, AllowUndoMovesIntoTheRecycleBin) {
    const std::wstring data = TestTrashHome();
    if (data.empty()) GTEST_SKIP() << "no test home for the recycle bin";
    // Wine only uses a trash whose folders exist; without them it deletes
    // for good.
    for (const std::wstring& path : {data + L"\\Trash\\files", data + L"\\Trash\\info"}) {
        for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
        CreateDirectoryW(path.c_str(), nullptr);
    }

    Win32Platform os;
    TempTree tree("zunda-test", data);  // on the trash's own file system
    const std::wstring name = tree.Root().wstring().substr(tree.Root().wstring().rfind(L'\\') + 1);
    tree.MakeDir(name);
    tree.PutFile(name + L"\\kept.txt", "recycled");
    const std::wstring inTrash = data + L"\\Trash\\files\\" + name;
    ASSERT_FALSE(Exists(inTrash));

    EXPECT_TRUE(Remove(os, tree.At(name), kToRecycleBin));
    EXPECT_FALSE(Exists(tree.At(name)));
    EXPECT_EQ(win32_test::FileBytes(inTrash + L"\\kept.txt"), "recycled");
    zunda_test::RemoveTree(inTrash);
    DeleteFileW((data + L"\\Trash\\info\\" + name + L".trashinfo").c_str());
}

}  // namespace
}  // namespace zunda

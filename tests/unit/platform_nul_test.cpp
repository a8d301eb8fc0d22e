// The real platform of the build never lets a path holding U+0000 reach a
// system call: the call would see the path cut at the NUL, and the cut path
// here is a directory or file that must come through untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "platform/paths.h"
#include "platform/platform.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the temporary directory, removed when the test ends.
class ScratchDir {
public:
    // The random number in the name keeps test processes that run at the same time out of each
    // other's folders.
    ScratchDir() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("zunda-nul-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot end the
        // process from within a destructor.
        fs::remove_all(path_, ignored);
    }
    // The destructor deletes the folder, so a copy would delete it while the first object still
    // uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the file as raw bytes. One that cannot be opened gives an empty string, which the
// comparisons at the end of the test tell from the expected contents.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Reads the folder without the platform under test, so the final check does not rest on the code
// it judges. The dot entries are not listed.
std::set<std::string> Names(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

TEST(PlatformPathsWithNul, EveryCallRefusesThem) {
    Platform& os = SystemPlatform();
    const wchar_t sep = os.Style().separator;
    ScratchDir scratch;
    fs::create_directories(scratch.path() / "area" / "inner");
    // The stream is a temporary object, closed at the end of the statement, so the bytes are on
    // file before the platform is called.
    std::ofstream(scratch.path() / "area" / "keep.txt", std::ios::binary) << "keep";
    std::ofstream(scratch.path() / "spare.txt", std::ios::binary) << "spare";

    const std::wstring base = scratch.path().wstring();
    const std::wstring area = base + sep + L"area";
    const std::wstring keep = area + sep + L"keep.txt";
    const std::wstring spare = base + sep + L"spare.txt";
    // Cut at the NUL, each names what exists: the folder, the file in it.
    const std::wstring nulDir = area + L'\0' + sep + L"tgt";
    const std::wstring nulFile = keep + L'\0' + L".new";
    // Joined as a string object, since a literal would end at its NUL when converted.
    const std::wstring nul(1, L'\0');

    // The one call that takes such a path: it works by text and must hand the NUL on, so that
    // later calls can still refuse it.
    const std::wstring full = os.FullPath(nulDir);
    EXPECT_NE(full.find(L'\0'), std::wstring::npos) << "the NUL and what follows are kept";
    for (const std::wstring& path : {nulDir, nulFile}) {
        std::uint32_t attributes = 0;
        // Starts as None, so InvalidName can only have been set by the call.
        PathError error = PathError::None;
        EXPECT_FALSE(os.GetAttributes(path, attributes, error));
        EXPECT_EQ(error, PathError::InvalidName);
        for (const bool directory : {false, true}) {
            error = PathError::None;
            EXPECT_FALSE(os.CanOpen(path, directory, error));
            EXPECT_EQ(error, PathError::InvalidName);
        }
        EXPECT_FALSE(os.FindEntry(path, attributes));
        EXPECT_FALSE(os.Identity(path).has_value());
        EXPECT_TRUE(os.AncestorIdentities(path).empty());
        FileTime time = 0;
        EXPECT_FALSE(os.GetLastWriteTime(path, time));
        EXPECT_NE(os.SetArchiveOnly(path), 0);
        SourceInfo info;
        EXPECT_EQ(os.OpenForRead(path, info), kNoFile);
        std::wstring temp;
        EXPECT_EQ(os.CreateTempBeside(path, temp), kNoFile);
        EXPECT_FALSE(os.RemoveFile(path));
        EXPECT_FALSE(os.MakeDirectory(path));
        // The bad path stands once as source and once as target, for both MoveEntry and
        // PutInPlace, since each argument needs its own check.
        EXPECT_FALSE(os.MoveEntry(path, base + sep + L"moved"));
        EXPECT_FALSE(os.MoveEntry(spare, path));
        EXPECT_FALSE(os.PutInPlace(spare, path));
        EXPECT_FALSE(os.PutInPlace(path, spare));
        EXPECT_FALSE(os.RemoveEntry(path, Removal::ForGood));
        EXPECT_FALSE(os.RemoveEntry(path, Removal::ToTrash));
        EXPECT_EQ(os.OpenTextFile(path), nullptr);
        // On the second path, cut to keep.txt, this would replace its contents, which the last
        // lines would notice.
        EXPECT_FALSE(os.WriteTextFile(path, L"written"));

        DirEntry entry;
        // Search must return an object even for a refused path, as the result is used directly.
        EXPECT_FALSE(os.Search(path, L"*.*")->Next(entry));
        const auto opened = os.OpenDirectory(path);
        EXPECT_FALSE(opened->LastWriteTime(L"keep.txt", time));
    }
    DirEntry entry;
    // Now the folder is valid and the NUL sits in the mask or the name, which has to be checked
    // apart from the path.
    EXPECT_FALSE(os.Search(area, L"keep.txt" + nul + L"*")->Next(entry));
    const auto dir = os.OpenDirectory(area);
    FileTime time = 0;
    EXPECT_FALSE(dir->LastWriteTime(L"keep.txt" + nul + L"x", time));
    EXPECT_EQ(dir->EntryKind(L"keep.txt" + nul + L"x"), DirectoryHandle::Kind::Unknown);

    // Exactly the entries made at the start: nothing deleted, and no moved or tgt left by a call
    // that got through.
    EXPECT_EQ(Names(scratch.path()), (std::set<std::string>{"area", "spare.txt"}));
    EXPECT_EQ(Names(scratch.path() / "area"), (std::set<std::string>{"inner", "keep.txt"}));
    EXPECT_EQ(Slurp(scratch.path() / "area" / "keep.txt"), "keep");
    EXPECT_EQ(Slurp(scratch.path() / "spare.txt"), "spare");
}

}  // namespace
}  // namespace zunda

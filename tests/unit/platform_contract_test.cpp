// What every platform promises the core, tested through SystemPlatform() on
// a real tree with the same expectations on POSIX and on Windows. What the
// two sides do differently on purpose (hidden by name or by attribute, the
// case of names, the shell's recycle bin) is tested beside each side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_tree.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "unit/text_file_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;
using zunda_test::TempTree;

// FileTime counts in steps of 100 nanoseconds, so ten million of them make one second.
constexpr FileTime kSecond = 10000000;
// 2001-02-03 04:05:06.7 UTC.
constexpr FileTime kSomeTime = 126256467067000000;

class PlatformContract : public ::testing::Test {
protected:
    void SetUp() override {
        tree.PutFile("plain.txt", "plain");
        tree.PutFile("readonly.txt", "read only");
        fs::permissions(tree / "readonly.txt",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        tree.MakeDir("sub");
    }

    std::wstring At(const std::string& rel) const { return tree.At(rel); }
    std::wstring Root() const { return tree.Root().wstring(); }
    std::wstring Join(const std::wstring& parent, const std::wstring& name) const {
        return JoinPath(parent, name, os.Style());
    }

    std::uint32_t Attributes(const std::string& rel) {
        std::uint32_t attributes = 0;
        EXPECT_EQ(os.GetAttributes(At(rel), attributes), Error::None) << rel;
        return attributes;
    }
    FileIdentity Id(const std::wstring& path) {
        FileIdentity identity;
        EXPECT_EQ(os.Identity(path, identity), Error::None) << fs::path(path).string();
        return identity;
    }

    // A directory of the tree held open as a target directory.
    std::unique_ptr<TargetDirectory> Held(const std::string& rel = "") {
        std::unique_ptr<TargetDirectory> dir;
        EXPECT_EQ(os.OpenTargetRoot(rel.empty() ? Root() : At(rel), dir), Error::None) << rel;
        return dir;
    }
    // A file written through the platform's own temporary file, given its
    // time, and put in place.
    void WriteThroughTemp(const std::string& dir, const std::wstring& name, const std::string& bytes, FileTime time) {
        const auto held = Held(dir);
        ASSERT_NE(held, nullptr);
        TempFile temp;
        ASSERT_EQ(os.CreateTempFile(*held, name, false, temp), Error::None);
        std::size_t written = 0;
        ASSERT_EQ(os.Write(temp.file, bytes.data(), bytes.size(), written), Error::None);
        ASSERT_EQ(written, bytes.size());
        ASSERT_EQ(os.SetTime(temp.file, time), Error::None);
        ASSERT_EQ(os.PutInPlace(*held, temp, name), Error::None);
    }
    // The names in a directory of the tree, "." and ".." left out.
    std::set<std::wstring> Listed(const std::string& rel = "") {
        std::set<std::wstring> names;
        auto search = os.Search(rel.empty() ? Root() : At(rel), L"*.*");
        DirEntry entry;
        while (search->Next(entry))
            if (entry.name != L"." && entry.name != L"..") names.insert(entry.name);
        return names;
    }

    TempTree tree;
    Platform& os = SystemPlatform();
};

TEST_F(PlatformContract, AttributesAndWhyAReadFailed) {
    EXPECT_EQ(Attributes("plain.txt") & (AttrDirectory | AttrReadOnly | AttrSystem), 0u);
    EXPECT_EQ(Attributes("readonly.txt") & (AttrDirectory | AttrReadOnly), AttrReadOnly);
    EXPECT_EQ(Attributes("sub") & (AttrDirectory | AttrReadOnly | AttrReparsePoint), AttrDirectory);

    std::uint32_t found = 0;
    EXPECT_EQ(os.FindEntry(At("sub"), found), Error::None);
    EXPECT_TRUE(found & AttrDirectory);
    EXPECT_EQ(os.FindEntry(At("plain.txt"), found), Error::None);
    EXPECT_FALSE(found & AttrDirectory);

    EXPECT_EQ(os.CanOpen(At("plain.txt"), false), Error::None);
    EXPECT_EQ(os.CanOpen(At("sub"), true), Error::None);
}

// The error each call gives for a name that is not there, for one below a
// folder that is not there, for one below a file, and for a directory where
// that is not what the call takes (an empty set: not stated here). Below a
// missing folder the path tests take either reason alike: POSIX cannot tell
// it from a missing name.
TEST_F(PlatformContract, EachCallTellsWhyItFailed) {
    using Reasons = std::set<Error>;
    const Reasons notFound{Error::NotFound};
    const Reasons eitherNotFound{Error::NotFound, Error::PathNotFound};
    const Reasons pathNotFound{Error::PathNotFound};
    const Reasons none{Error::None};
    std::uint32_t attributes = 0;
    FileIdentity identity;
    std::vector<FileIdentity> chain;
    FileTime time = 0;
    std::unique_ptr<TextFile> text;
    struct Case {
        const char* call;
        std::function<Error(const std::wstring&)> run;
        Reasons noName, noFolder, belowFile, directory;
    } cases[] = {
        {"GetAttributes", [&](const std::wstring& p) { return os.GetAttributes(p, attributes); }, notFound,
         eitherNotFound, pathNotFound, none},
        {"CanOpen a file",
         [&](const std::wstring& p) { return os.CanOpen(p, false); },
         notFound,
         eitherNotFound,
         pathNotFound,
         {}},
        {"CanOpen a directory", [&](const std::wstring& p) { return os.CanOpen(p, true); }, notFound, eitherNotFound,
         pathNotFound, none},
        // A listing below a file is of a name that cannot be (Windows).
        {"FindEntry",
         [&](const std::wstring& p) { return os.FindEntry(p, attributes); },
         notFound,
         eitherNotFound,
         {Error::PathNotFound, Error::InvalidName},
         none},
        {"Identity", [&](const std::wstring& p) { return os.Identity(p, identity); }, notFound, eitherNotFound,
         pathNotFound, none},
        {"AncestorIdentities", [&](const std::wstring& p) { return os.AncestorIdentities(p, chain); }, notFound,
         eitherNotFound, pathNotFound, none},
        {"GetLastWriteTime",
         [&](const std::wstring& p) { return os.GetLastWriteTime(p, time); },
         notFound,
         eitherNotFound,
         pathNotFound,
         {Error::NotFile}},
        // A listing of a missing directory looks for names below it.
        {"Search",
         [&](const std::wstring& p) {
             auto search = os.Search(p, L"*.*");
             DirEntry entry;
             while (search->Next(entry)) {
             }
             return search->Failure();
         },
         eitherNotFound, eitherNotFound, pathNotFound, none},
        // Windows opens no directory as a file: access is denied.
        {"OpenTextFile",
         [&](const std::wstring& p) { return os.OpenTextFile(p, text); },
         notFound,
         eitherNotFound,
         pathNotFound,
         {Error::NotFile, Error::AccessDenied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const Error noName = c.run(At("missing.txt"));
        const Error noFolder = c.run(At("missing/deeper.txt"));
        const Error belowFile = c.run(At("plain.txt/deeper.txt"));
        EXPECT_EQ(c.noName.count(noName), 1u) << static_cast<int>(noName);
        EXPECT_EQ(c.noFolder.count(noFolder), 1u) << static_cast<int>(noFolder);
        EXPECT_EQ(c.belowFile.count(belowFile), 1u) << static_cast<int>(belowFile);
        if (!c.directory.empty()) {
            const Error directory = c.run(At("sub"));
            EXPECT_EQ(c.directory.count(directory), 1u) << static_cast<int>(directory);
        }
    }

    // What makes an entry: where it stands, where nothing can be made.
    EXPECT_EQ(os.MakeDirectory(At("sub")), Error::Exists);
    EXPECT_EQ(os.MakeDirectory(At("plain.txt")), Error::Exists);
    for (const char* rel : {"missing/made", "plain.txt/made"}) {
        SCOPED_TRACE(rel);
        const Error made = os.MakeDirectory(At(rel));
        EXPECT_TRUE(made == Error::NotFound || made == Error::NotDirectory) << static_cast<int>(made);
        const Error written = os.WriteTextFile(At(std::string(rel) + ".txt"), L"x");
        EXPECT_TRUE(written == Error::NotFound || written == Error::PathNotFound) << static_cast<int>(written);
    }
    EXPECT_FALSE(tree.Holds("missing"));
}

TEST_F(PlatformContract, ArchiveOnlyTakesTheProtectionAway) {
    const auto root = Held();
    EXPECT_EQ(os.SetArchiveOnly(*root, L"readonly.txt"), Error::None);
    EXPECT_EQ(Attributes("readonly.txt") & AttrReadOnly, 0u);
    EXPECT_EQ(os.SetArchiveOnly(*root, L"missing.txt"), Error::NotFound);
}

// Collects the names into a set, since the order of a listing is not promised. It does not ask
// Failed(), so a folder that cannot be read gives the same empty set as a mask without matches.
std::set<std::wstring> Names(Platform& os, const std::wstring& directory, const std::wstring& mask) {
    std::set<std::wstring> names;
    auto search = os.Search(directory, mask);
    EXPECT_NE(search, nullptr);
    DirEntry entry;
    while (search->Next(entry)) names.insert(entry.name);
    return names;
}

TEST_F(PlatformContract, SearchMatchesMasksByTheWindowsRules) {
    // The two .doc names differ in a letter as well as in case, so they remain two files even
    // where the file system ignores case.
    tree.PutFile("noext", "");
    tree.PutFile("abc.doc", "");
    tree.PutFile("abd.DOC", "");
    tree.PutFile("sub/inner.txt", "");
    // Masks ignore case, and ? stands for one character: AB?.doc finds both abc.doc and abd.DOC. A
    // mask ending in .* also takes names without a dot, so *.* finds noext and sub, and noext.*
    // finds noext. The dot entries come with * and *.*, but not with *.doc.
    struct Case {
        std::wstring mask;
        std::set<std::wstring> names;
    } cases[] = {
        {L"*.*", {L".", L"..", L"plain.txt", L"readonly.txt", L"sub", L"noext", L"abc.doc", L"abd.DOC"}},
        {L"*", {L".", L"..", L"plain.txt", L"readonly.txt", L"sub", L"noext", L"abc.doc", L"abd.DOC"}},
        {L"*.doc", {L"abc.doc", L"abd.DOC"}},
        {L"AB?.doc", {L"abc.doc", L"abd.DOC"}},
        {L"ab?.DOC", {L"abc.doc", L"abd.DOC"}},
        {L"abc.*", {L"abc.doc"}},
        {L"noext", {L"noext"}},
        {L"noext.*", {L"noext"}},
        {L"*.none", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names(os, Root(), c.mask), c.names) << fs::path(c.mask).string();
    }
    // The earlier listings of the root left out inner.txt, so a search stays in its own folder;
    // here it is found by searching sub itself.
    EXPECT_EQ(Names(os, At("sub"), L"*.txt"), std::set<std::wstring>{L"inner.txt"});
    // A missing folder still yields a search object, one whose first Next returns false.
    EXPECT_TRUE(Names(os, At("missing"), L"*.*").empty());
}

TEST_F(PlatformContract, SearchGivesEachEntryItsKind) {
    auto search = os.Search(Root(), L"*.*");
    DirEntry entry;
    std::vector<std::wstring> seen;
    while (search->Next(entry)) {
        seen.push_back(entry.name);
        const bool directory = entry.name == L"sub" || entry.name == L"." || entry.name == L"..";
        EXPECT_EQ((entry.attributes & AttrDirectory) != 0, directory) << fs::path(entry.name).string();
        EXPECT_EQ(entry.attributes & (AttrHidden | AttrSystem), 0u) << fs::path(entry.name).string();
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_FALSE(search->Next(entry));
    EXPECT_EQ(search->Failure(), Error::None);
}

// A listing that ends tells so from one that could not be read: a mask that
// matches nothing, or an empty directory, ends; a directory that is not
// there, is a file or has a name no directory can have fails.
TEST_F(PlatformContract, SearchTellsItsEndFromAFailure) {
    tree.MakeDir("empty");
    struct Case {
        std::wstring directory;
        const wchar_t* mask;
        bool failed;
    } cases[] = {
        {Root(), L"*.none", false},
        {At("empty"), L"*.txt", false},
        {At("missing"), L"*.*", true},
        {At("missing/deeper"), L"*.*", true},
        {At("plain.txt"), L"*.*", true},
        {Join(Root(), std::wstring(300, L'n')), L"*.*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.directory).string().substr(0, 200));
        auto search = os.Search(c.directory, c.mask);
        ASSERT_NE(search, nullptr);
        DirEntry entry;
        while (search->Next(entry)) {
        }
        EXPECT_EQ(search->Failure() != Error::None, c.failed);
    }
}

TEST_F(PlatformContract, IdentityIsTheObjectNotTheSpelling) {
    const FileIdentity plain = Id(At("plain.txt"));
    EXPECT_EQ(Id(Join(Join(Join(Root(), L"sub"), L".."), L"plain.txt")), plain);
    EXPECT_EQ(Id(os.FullPath(At("plain.txt"))), plain);
    EXPECT_FALSE(Id(At("readonly.txt")) == plain);

    tree.MakeDir("sub/deep");
    std::vector<FileIdentity> chain;
    ASSERT_EQ(os.AncestorIdentities(At("sub/deep"), chain), Error::None);
    ASSERT_GE(chain.size(), 4u);
    EXPECT_EQ(chain[0], Id(At("sub/deep")));
    EXPECT_EQ(chain[1], Id(At("sub")));
    EXPECT_EQ(chain[2], Id(Root()));
}

TEST_F(PlatformContract, FullPathResolvesDotsByText) {
    // Neither x nor gone exists, yet each is removed together with the .. after it. The root, then
    // sub, ., x, .. and y.txt becomes sub/y.txt under the root without a look at the disk.
    const std::wstring sep(1, os.Style().separator);
    EXPECT_EQ(os.FullPath(Root() + sep + L"sub" + sep + L"." + sep + L"x" + sep + L".." + sep + L"y.txt"),
              At("sub/y.txt"));
    EXPECT_EQ(os.FullPath(Root() + sep + L"gone" + sep + L".." + sep + L"plain.txt"), At("plain.txt"));
}

TEST_F(PlatformContract, TimesAreExactAndTheAgeHasTwoSecondSteps) {
    WriteThroughTemp("", L"stamped.txt", "s", kSomeTime);
    FileTime time = 0;
    ASSERT_EQ(os.GetLastWriteTime(At("stamped.txt"), time), Error::None);
    EXPECT_EQ(time, kSomeTime);
    EXPECT_NE(os.GetLastWriteTime(At("sub"), time), Error::None);  // a directory has no file age
    EXPECT_NE(os.GetLastWriteTime(At("missing.txt"), time), Error::None);

    // Down to the even second, whatever the zone; the stamp is a fixed point.
    FileTime stamped = 0;
    ASSERT_TRUE(os.TwoSecondStamp(kSomeTime, stamped));
    EXPECT_LE(stamped, kSomeTime);
    EXPECT_GT(stamped, kSomeTime - 2 * kSecond);
    EXPECT_EQ(stamped % kSecond, 0);
    std::uint32_t packed = 0, again = 0;
    ASSERT_TRUE(os.PackFileAge(kSomeTime, packed));
    ASSERT_TRUE(os.PackFileAge(stamped, again));
    EXPECT_EQ(again, packed);
    FileTime twice = 0;
    ASSERT_TRUE(os.TwoSecondStamp(stamped, twice));
    EXPECT_EQ(twice, stamped);
    // One second on is the same age, two seconds on the next.
    ASSERT_TRUE(os.PackFileAge(stamped + kSecond, again));
    EXPECT_EQ(again, packed);
    ASSERT_TRUE(os.PackFileAge(stamped + 2 * kSecond, again));
    EXPECT_EQ(again, packed + 1);

    // 1975 and 2200 have no packed form in any zone; nor has 1601.
    for (FileTime outside : {FileTime{118022400000000000}, FileTime{189025920000000000}, FileTime{0}}) {
        EXPECT_FALSE(os.PackFileAge(outside, packed)) << outside;
        EXPECT_FALSE(os.TwoSecondStamp(outside, stamped)) << outside;
    }
}

// The time a copy was given is looked at after the close and set once more
// where it did not hold: a file that has another time gets this one.
TEST_F(PlatformContract, ConfirmTimeSetsATimeThatDidNotHold) {
    const auto held = Held();
    ASSERT_NE(held, nullptr);
    FileTime time = 0;
    for (bool setBefore : {true, false}) {
        SCOPED_TRACE(setBefore);
        const FileTime wanted = kSomeTime + (setBefore ? 0 : 4 * kSecond);
        EXPECT_EQ(os.ConfirmTime(*held, L"plain.txt", wanted, setBefore), Error::None);
        ASSERT_EQ(os.GetLastWriteTime(At("plain.txt"), time), Error::None);
        EXPECT_EQ(time, wanted);
    }
    EXPECT_NE(os.ConfirmTime(*held, L"missing.txt", kSomeTime, true), Error::None);
}

// A held directory holds a name when the entry a lookup finds is listed
// under it: where letter case is ignored (always under Wine) the other case
// finds an entry of another name, and ListedName tells which.
TEST_F(PlatformContract, HeldDirectoryHoldsOnlyTheNamesItLists) {
    tree.PutFile("case/Readme.txt", "r");
    const auto held = Held("case");
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->HoldsName(L"Readme.txt"));
    EXPECT_TRUE(held->HoldsName(L"missing.txt"));
    std::uint32_t attributes = 0;
    const bool otherCaseFound = os.GetAttributes(At("case/README.TXT"), attributes) == Error::None;
    EXPECT_EQ(held->HoldsName(L"README.TXT"), !otherCaseFound);
    EXPECT_EQ(held->HoldsName(L"readme.txt"), !otherCaseFound);
    EXPECT_EQ(held->ListedName(L"README.TXT"), otherCaseFound ? L"Readme.txt" : L"");
    EXPECT_EQ(held->ListedName(L"Readme.txt"), L"");
    EXPECT_EQ(held->ListedName(L"missing.txt"), L"");
    // Where it says letter case tells names apart, no other case finds an entry.
    if (held->TellsCaseApart(L"Readme.txt")) {
        EXPECT_FALSE(otherCaseFound);
    }
    if (!otherCaseFound) return;
    // Moved within it to another letter case, the entry is listed so at once.
    ASSERT_EQ(os.MoveEntry(*held, L"Readme.txt", *held, L"between"), Error::None);
    ASSERT_EQ(os.MoveEntry(*held, L"between", *held, L"README.TXT"), Error::None);
    EXPECT_TRUE(held->HoldsName(L"README.TXT"));
    EXPECT_EQ(held->ListedName(L"readme.txt"), L"README.TXT");
}

// A copy as the core makes it: the open source, a temporary file in the
// target's directory, hidden or without a name, the source's time and
// attributes as its record holds them, then the swap.
TEST_F(PlatformContract, CopyThroughATemporaryFileReplacesTheTarget) {
    const std::string content(300000, 'c');
    tree.PutFile("source.bin", content);
    tree.PutFile("target.bin", "old");
    fs::permissions(tree / "source.bin", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    SourceInfo info;
    FileHandle in = kNoFile;
    ASSERT_EQ(os.OpenForRead(At("source.bin"), in, info), Error::None);
    EXPECT_EQ(info.size, content.size());
    ASSERT_TRUE(info.haveTime);
    FileTime sourceTime = 0;
    ASSERT_EQ(os.GetLastWriteTime(At("source.bin"), sourceTime), Error::None);
    EXPECT_EQ(info.lastWrite, sourceTime);

    const auto root = Held();
    TempFile temp;
    ASSERT_EQ(os.CreateTempFile(*root, L"target.bin", false, temp), Error::None);
    const FileHandle out = temp.file;
    ASSERT_NE(out, kNoFile);
    if (!temp.name.empty()) {
        EXPECT_TRUE(IsTemporaryName(temp.name, os.Style())) << fs::path(temp.name).string();
        EXPECT_TRUE(Attributes(fs::path(temp.name).string()) & AttrHidden);
    }

    // The kernel's copy where there is one, then reads and writes go on
    // from where it stands.
    std::size_t copied = 0;
    const Error chunk = os.CopyChunk(in, info, out, 100000, copied);
    if (chunk == Error::Unsupported) {
        EXPECT_EQ(copied, 0u);
    } else {
        EXPECT_GT(copied, 0u);
    }
    std::vector<char> buffer(65536);
    while (true) {
        std::size_t got = 0, written = 0;
        ASSERT_EQ(os.Read(in, buffer.data(), buffer.size(), got), Error::None);
        if (got == 0) break;
        ASSERT_EQ(os.Write(out, buffer.data(), got, written), Error::None);
        ASSERT_EQ(written, got);
    }
    FileTime stamped = 0;
    ASSERT_TRUE(os.TwoSecondStamp(info.lastWrite, stamped));
    EXPECT_EQ(os.SetTime(out, stamped), Error::None);
    // The copy takes the attributes from its own source's record, whatever
    // was opened since.
    SourceInfo other;
    FileHandle second = kNoFile;
    ASSERT_EQ(os.OpenForRead(At("plain.txt"), second, other), Error::None);
    EXPECT_EQ(os.Close(in), Error::None);
    EXPECT_EQ(os.CopyAttributes(info, out), Error::None);
    EXPECT_EQ(os.Close(second), Error::None);
    ASSERT_EQ(os.PutInPlace(*root, temp, L"target.bin"), Error::None);

    EXPECT_EQ(tree.Bytes("target.bin"), content);
    EXPECT_EQ(Listed(), (std::set<std::wstring>{L"plain.txt", L"readonly.txt", L"source.bin", L"sub", L"target.bin"}))
        << "the temporary file is gone";
    FileTime time = 0;
    ASSERT_EQ(os.GetLastWriteTime(At("target.bin"), time), Error::None);
    EXPECT_EQ(time, stamped);
    EXPECT_EQ(Attributes("target.bin") & (AttrReadOnly | AttrHidden), AttrReadOnly);
}

// A vanishing temporary file is gone as soon as its handle is closed without
// its being put in place, as when the run is killed and the system closes
// what it held; put in place where nothing stood and over an old file, it
// leaves no temporary name behind. While it is written it has no name
// (POSIX) or a hidden one of the temporary form (Windows).
TEST_F(PlatformContract, VanishingFileLeavesNothingButItsPlace) {
    tree.PutFile("old.txt", "old");
    const auto root = Held();
    const std::set<std::wstring> before = Listed();
    for (const std::string rel : {"dies.txt", "new.txt", "old.txt"}) {
        SCOPED_TRACE(rel);
        const std::wstring name = fs::path(rel).wstring();
        TempFile temp;
        const Error made = os.CreateTempFile(*root, name, true, temp);
        if (made == Error::Unsupported) GTEST_SKIP() << "this file system makes no vanishing files";
        ASSERT_EQ(made, Error::None);
        if (!temp.name.empty()) {
            const std::string tempName = fs::path(temp.name).string();
            EXPECT_TRUE(IsTemporaryName(temp.name, os.Style())) << tempName;
            EXPECT_TRUE(Attributes(tempName) & AttrHidden) << tempName;
        }
        std::size_t written = 0;
        ASSERT_EQ(os.Write(temp.file, "fresh", 5, written), Error::None);
        if (rel == "dies.txt") {
            EXPECT_EQ(os.Close(temp.file), Error::None);
            EXPECT_EQ(Listed(), before) << "nothing is left of it";
            continue;
        }
        EXPECT_EQ(os.PutInPlace(*root, temp, name), Error::None);
        EXPECT_EQ(tree.Bytes(rel), "fresh");
    }
    EXPECT_EQ(Listed(), (std::set<std::wstring>{L"new.txt", L"old.txt", L"plain.txt", L"readonly.txt", L"sub"}))
        << "no temporary name is left";
}

// A vanishing file made in a directory goes into a subdirectory made after
// it, and over an old file there: the copy ahead of a new directory is
// written before the directory exists. Neither directory keeps a temporary
// name.
TEST_F(PlatformContract, VanishingFileGoesIntoAnotherDirectory) {
    tree.PutFile("sub/old.txt", "old");
    const auto root = Held();
    const std::set<std::wstring> before = Listed();
    for (const std::string rel : {"new/made.txt", "sub/old.txt"}) {
        SCOPED_TRACE(rel);
        const fs::path path(rel);
        TempFile temp;
        const Error made = os.CreateTempFile(*root, path.filename().wstring(), true, temp);
        if (made == Error::Unsupported) GTEST_SKIP() << "this file system makes no vanishing files";
        ASSERT_EQ(made, Error::None);
        std::size_t written = 0;
        ASSERT_EQ(os.Write(temp.file, "fresh", 5, written), Error::None);
        const std::wstring dirName = path.parent_path().wstring();
        if (dirName == L"new") {
            ASSERT_EQ(os.MakeSubdirectory(*root, dirName), Error::None);
        }
        std::unique_ptr<TargetDirectory> into;
        ASSERT_EQ(os.OpenSubdirectory(*root, dirName, into), Error::None);
        EXPECT_EQ(os.PutInPlace(*into, temp, path.filename().wstring()), Error::None);
        EXPECT_EQ(tree.Bytes(rel), "fresh");
        EXPECT_EQ(Listed(rel.substr(0, 3)), std::set<std::wstring>{path.filename().wstring()});
    }
    std::set<std::wstring> after = before;
    after.insert(L"new");
    EXPECT_EQ(Listed(), after) << "no temporary name is left";
}

// A copy asked about ahead and put only where its name is free: a taken
// name keeps what it holds and the file stays the run's, to be put in
// place the ordinary way. Its time, confirmed on the open file, holds in
// place.
TEST_F(PlatformContract, CopyPutOnlyWhereItsNameIsFree) {
    tree.PutFile("taken.txt", "the user's");
    const auto root = Held();
    const std::set<std::wstring> before = Listed();
    for (const std::wstring name : {L"free.txt", L"taken.txt"}) {
        SCOPED_TRACE(name);
        TempFile temp;
        const Error made = os.CreateTempFile(*root, name, true, temp);
        if (made == Error::Unsupported) GTEST_SKIP() << "this file system makes no vanishing files";
        ASSERT_EQ(made, Error::None);
        std::size_t written = 0;
        ASSERT_EQ(os.Write(temp.file, "fresh", 5, written), Error::None);
        ASSERT_EQ(os.SetTime(temp.file, kSomeTime), Error::None);
        const Error checked = os.CheckWritten(temp);
        EXPECT_TRUE(checked == Error::None || checked == Error::Unsupported);
        const Error confirmed = os.ConfirmTimeOf(temp.file, kSomeTime);
        EXPECT_TRUE(confirmed == Error::None || confirmed == Error::Unsupported);
        const Error put = os.PutInFreePlace(*root, temp, name);
        if (put == Error::Unsupported || put == Error::Exists) {
            EXPECT_TRUE(put == Error::Unsupported || name == L"taken.txt");
            if (name == L"taken.txt") {
                EXPECT_EQ(tree.Bytes("taken.txt"), "the user's");
            } else {
                EXPECT_FALSE(tree.Bytes("free.txt").has_value());
            }
            ASSERT_EQ(os.PutInPlace(*root, temp, name), Error::None);
        } else {
            EXPECT_EQ(put, Error::None);
            EXPECT_EQ(name, L"free.txt") << "a taken name was replaced";
        }
        EXPECT_EQ(tree.Bytes(std::string(name.begin(), name.end())), "fresh");
        FileTime time = 0;
        ASSERT_EQ(os.GetLastWriteTime(At(std::string(name.begin(), name.end())), time), Error::None);
        EXPECT_EQ(time, kSomeTime);
    }
    std::set<std::wstring> after = before;
    after.insert(L"free.txt");
    EXPECT_EQ(Listed(), after) << "no temporary name is left";
}

TEST_F(PlatformContract, OpenForReadTakesFilesOnly) {
    SourceInfo info;
    FileHandle unopened = kNoFile;
    EXPECT_EQ(os.OpenForRead(At("missing.txt"), unopened, info), Error::NotFound);
    EXPECT_NE(os.OpenForRead(At("sub"), unopened, info), Error::None);
}

// A subdirectory of a held directory is held where it was opened: the
// directory itself, under its parent, with its real place.
TEST_F(PlatformContract, ASubdirectoryIsHeldWhereItIs) {
    tree.MakeDir("sub/deep");
    const auto root = Held();
    std::unique_ptr<TargetDirectory> sub, deep;
    ASSERT_EQ(os.OpenSubdirectory(*root, L"sub", sub), Error::None);
    ASSERT_EQ(os.OpenSubdirectory(*sub, L"deep", deep), Error::None);
    EXPECT_FALSE(deep->ThroughLink());
    EXPECT_EQ(deep->Path(), At("sub/deep"));
    EXPECT_EQ(deep->Identity(), Id(At("sub/deep")));
    const std::vector<FileIdentity> place = deep->RealPlace();
    ASSERT_GE(place.size(), 3u);
    EXPECT_EQ(place[0], deep->Identity());
    EXPECT_EQ(place[1], sub->Identity());
    EXPECT_EQ(place[2], root->Identity());

    std::unique_ptr<TargetDirectory> none;
    EXPECT_EQ(os.OpenSubdirectory(*root, L"missing", none), Error::NotFound);
    EXPECT_EQ(os.OpenSubdirectory(*root, L"plain.txt", none), Error::NotDirectory);
    // A name is one component: never the parent, never a path.
    for (const wchar_t* name : {L"..", L".", L""}) {
        EXPECT_NE(os.OpenSubdirectory(*sub, name, none), Error::None);
        EXPECT_NE(os.MakeSubdirectory(*sub, name), Error::None);
        EXPECT_NE(os.RemoveEntry(*sub, name, Removal::ForGood), Error::None);
    }
    EXPECT_TRUE(tree.Holds("sub/deep"));
    EXPECT_TRUE(tree.Holds("plain.txt"));
}

// A name that is taken, be it a file that only looks like a temporary one,
// is never written, removed or put in place; two temporary files for one
// target are two; one discarded is gone.
TEST_F(PlatformContract, TemporaryFilesNeverTakeANameThatIsThere) {
    const std::string mark = os.Style().windows ? "~" : ".";
    const std::vector<std::string> lookAlikes = {mark + "t.txt.zunda-tmp", mark + "t.txt.zunda-tmp-0123456789abcdef"};
    for (const auto& name : lookAlikes) tree.PutFile(name, "the user's");
    const std::set<std::wstring> before = Listed();
    const auto root = Held();
    TempFile first, second;
    ASSERT_EQ(os.CreateTempFile(*root, L"t.txt", false, first), Error::None);
    ASSERT_EQ(os.CreateTempFile(*root, L"t.txt", false, second), Error::None);
    EXPECT_FALSE(first.identity == second.identity);
    std::size_t written = 0;
    ASSERT_EQ(os.Write(first.file, "first", 5, written), Error::None);
    ASSERT_EQ(os.Write(second.file, "second", 6, written), Error::None);
    os.DiscardTempFile(*root, first);
    ASSERT_EQ(os.PutInPlace(*root, second, L"t.txt"), Error::None);

    EXPECT_EQ(tree.Bytes("t.txt"), "second");
    for (const auto& name : lookAlikes) EXPECT_EQ(tree.Bytes(name), "the user's") << name;
    std::set<std::wstring> after = before;
    after.insert(L"t.txt");
    EXPECT_EQ(Listed(), after);
}

TEST_F(PlatformContract, MovesNeverReplace) {
    tree.PutFile("a.txt", "a");
    tree.PutFile("b.txt", "b");
    tree.PutFile("d/in.txt", "in");
    tree.MakeDir("empty");
    const auto root = Held();
    std::unique_ptr<TargetDirectory> empty;
    ASSERT_EQ(os.OpenSubdirectory(*root, L"empty", empty), Error::None);

    EXPECT_EQ(os.MoveEntry(*root, L"a.txt", *root, L"b.txt"), Error::Exists);
    EXPECT_EQ(tree.Bytes("a.txt"), "a");
    EXPECT_EQ(tree.Bytes("b.txt"), "b");
    EXPECT_NE(os.MoveEntry(*root, L"d", *root, L"b.txt"), Error::None);
    EXPECT_NE(os.MoveEntry(*root, L"d", *root, L"empty"), Error::None);
    EXPECT_EQ(tree.Bytes("d/in.txt"), "in");
    EXPECT_EQ(os.MoveEntry(*root, L"missing.txt", *root, L"c.txt"), Error::NotFound);

    EXPECT_EQ(os.MoveEntry(*root, L"a.txt", *empty, L"a.txt"), Error::None);
    EXPECT_EQ(tree.Bytes("empty/a.txt"), "a");
    EXPECT_FALSE(tree.Holds("a.txt"));
    EXPECT_EQ(os.MoveEntry(*root, L"d", *root, L"moved"), Error::None);
    EXPECT_EQ(tree.Bytes("moved/in.txt"), "in");
    EXPECT_FALSE(tree.Holds("d"));

    EXPECT_EQ(os.MakeSubdirectory(*root, L"made"), Error::None);
    EXPECT_EQ(os.MakeSubdirectory(*root, L"made"), Error::Exists);
    EXPECT_EQ(os.MakeDirectory(At("top")), Error::None);
    EXPECT_NE(os.MakeDirectory(At("top")), Error::None);
    EXPECT_NE(os.MakeDirectory(At("missing/made")), Error::None);
}

// Another holds a directory the moment it is made, as the looks at the
// folders the walk enters next do: it is made all the same, and said made.
TEST_F(PlatformContract, ADirectoryHeldAsSoonAsItIsMadeIsMade) {
    const auto root = Held();
    constexpr int kDirectories = 100;
    std::atomic<int> next{0};
    std::thread holder([&] {
        for (int i = 0; i < kDirectories; ++i) {
            std::unique_ptr<TargetDirectory> held;
            while (os.OpenSubdirectory(*root, L"d" + std::to_wstring(i), held) != Error::None) {
                if (next.load() > i) break;
            }
            while (next.load() <= i) std::this_thread::yield();
        }
    });
    for (int i = 0; i < kDirectories; ++i) {
        EXPECT_EQ(os.MakeSubdirectory(*root, L"d" + std::to_wstring(i)), Error::None) << i;
        next.store(i + 1);
    }
    holder.join();
    for (int i = 0; i < kDirectories; ++i) EXPECT_TRUE(tree.Holds("d" + std::to_string(i))) << i;
}

TEST_F(PlatformContract, DeletionForGood) {
    tree.PutFile("gone.txt", "x");
    tree.PutFile("tree/deep/file.txt", "x");
    tree.PutFile("tree/top.txt", "x");
    fs::permissions(tree / "tree/top.txt", fs::perms::owner_write, fs::perm_options::remove);

    const auto root = Held();
    EXPECT_EQ(os.RemoveEntry(*root, L"gone.txt", Removal::ForGood), Error::None);
    EXPECT_FALSE(tree.Holds("gone.txt"));
    EXPECT_EQ(os.RemoveEntry(*root, L"tree", Removal::ForGood), Error::None);
    EXPECT_FALSE(tree.Holds("tree"));
    EXPECT_EQ(os.RemoveEntry(*root, L"missing.txt", Removal::ForGood), Error::NotFound);
    EXPECT_TRUE(tree.Holds("plain.txt"));
    EXPECT_TRUE(tree.Holds("sub"));
}

TEST_F(PlatformContract, TextFilesAreWrittenWholeAndReadInBlocks) {
    const std::wstring text = L"first line\r\nsecond line\r\n";
    ASSERT_EQ(os.WriteTextFile(At("list.txt"), text), Error::None);
    EXPECT_EQ(tree.Bytes("list.txt"), "first line\r\nsecond line\r\n");
    ASSERT_EQ(os.WriteTextFile(At("list.txt"), L"short"), Error::None);
    EXPECT_EQ(tree.Bytes("list.txt"), "short");
    std::wstring back;
    ASSERT_TRUE(testing::ReadWholeText(os, At("list.txt"), back));
    EXPECT_EQ(back, L"short");

    EXPECT_FALSE(testing::ReadWholeText(os, At("missing.txt"), back));
    EXPECT_FALSE(testing::ReadWholeText(os, At("sub"), back));
    EXPECT_NE(os.WriteTextFile(At("missing/list.txt"), text), Error::None);
}

// The directory held open answers as the path calls do, with or without a
// read-ahead of the trees running.
TEST_F(PlatformContract, DirectoryHandleAndReadAheadAnswerAsThePathCalls) {
    tree.MakeDir("src/deep");
    WriteThroughTemp("src", L"a.txt", "a", kSomeTime);
    WriteThroughTemp("src/deep", L"b.txt", "b", kSomeTime + 7 * kSecond);
    tree.MakeDir("dst");
    const WalkRules rules{AttrHidden | AttrSystem, L"@bak@"};
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "with a read-ahead" : "alone");
        const std::unique_ptr<Prefetch> prefetch = ahead ? os.StartPrefetch(At("src"), At("dst"), rules) : nullptr;
        if (ahead) {
            ASSERT_NE(prefetch, nullptr);
        }
        for (const char* dir : {"src", "src/deep"}) {
            const auto handle = os.OpenDirectory(At(dir), prefetch.get());
            ASSERT_NE(handle, nullptr);
            DirEntry entry;
            auto search = os.Search(At(dir), L"*.*");
            while (search->Next(entry)) {
                if (entry.name == L"." || entry.name == L"..") continue;
                const std::string name = fs::path(entry.name).string();
                FileTime byHandle = 0, byPath = 0;
                const Error found = handle->LastWriteTime(entry.name, byHandle);
                EXPECT_EQ(found, os.GetLastWriteTime(Join(At(dir), entry.name), byPath)) << name;
                if (found == Error::None) {
                    EXPECT_EQ(byHandle, byPath) << name;
                }
                const auto kind = handle->EntryKind(entry.name);
                const auto expected =
                    entry.attributes & AttrDirectory ? DirectoryHandle::Kind::Directory : DirectoryHandle::Kind::File;
                EXPECT_TRUE(kind == expected || kind == DirectoryHandle::Kind::Unknown) << name;
                EXPECT_TRUE(handle->HoldsName(entry.name)) << name;
            }
            FileTime time = 0;
            EXPECT_NE(handle->LastWriteTime(L"missing.txt", time), Error::None);
            const auto kind = handle->EntryKind(L"missing.txt");
            EXPECT_TRUE(kind == DirectoryHandle::Kind::Missing || kind == DirectoryHandle::Kind::Unknown);
        }
    }
}

// A path holding U+0000 never reaches a system call: the call would see it
// cut at the NUL, and each cut path here names a folder or file that must
// come through untouched.
TEST_F(PlatformContract, PathsHoldingNulAreRefusedByEveryCall) {
    const wchar_t sep = os.Style().separator;
    tree.MakeDir("area/inner");
    tree.PutFile("area/keep.txt", "keep");
    tree.PutFile("spare.txt", "spare");
    const std::set<std::wstring> before = Names(os, Root(), L"*.*");

    const std::wstring area = At("area");
    const std::wstring keep = At("area/keep.txt");
    // Cut at the NUL, each names what exists: the folder, the file in it.
    const std::wstring nulDir = area + L'\0' + sep + L"tgt";
    const std::wstring nulFile = keep + L'\0' + L".new";
    const std::wstring nul(1, L'\0');

    const std::wstring full = os.FullPath(nulDir);
    EXPECT_NE(full.find(L'\0'), std::wstring::npos) << "the NUL and what follows are kept";
    for (const std::wstring& path : {nulDir, nulFile}) {
        std::uint32_t attributes = 0;
        EXPECT_EQ(os.GetAttributes(path, attributes), Error::InvalidName);
        for (const bool directory : {false, true}) EXPECT_EQ(os.CanOpen(path, directory), Error::InvalidName);
        EXPECT_EQ(os.FindEntry(path, attributes), Error::InvalidName);
        FileIdentity identity;
        EXPECT_EQ(os.Identity(path, identity), Error::InvalidName);
        std::vector<FileIdentity> chain;
        EXPECT_EQ(os.AncestorIdentities(path, chain), Error::InvalidName);
        EXPECT_TRUE(chain.empty());
        FileTime time = 0;
        EXPECT_EQ(os.GetLastWriteTime(path, time), Error::InvalidName);
        SourceInfo info;
        FileHandle unopened = kNoFile;
        EXPECT_NE(os.OpenForRead(path, unopened, info), Error::None);
        EXPECT_EQ(os.MakeDirectory(path), Error::InvalidName);
        std::unique_ptr<TargetDirectory> held;
        EXPECT_NE(os.OpenTargetRoot(path, held), Error::None);
        std::unique_ptr<TextFile> text;
        EXPECT_EQ(os.OpenTextFile(path, text), Error::InvalidName);
        EXPECT_EQ(os.WriteTextFile(path, L"written"), Error::InvalidName);

        DirEntry entry;
        EXPECT_FALSE(os.Search(path, L"*.*")->Next(entry));
        const auto opened = os.OpenDirectory(path, nullptr);
        EXPECT_EQ(opened->LastWriteTime(L"keep.txt", time), Error::InvalidName);
    }
    // Nor does a name holding it reach a call in a held directory: cut,
    // each names the folder or the file in it.
    const auto root = Held();
    std::unique_ptr<TargetDirectory> held;
    ASSERT_EQ(os.OpenSubdirectory(*root, L"area", held), Error::None);
    for (const std::wstring& name : {L"inner" + nul + L"x", L"keep.txt" + nul + L".new", nul}) {
        std::unique_ptr<TargetDirectory> sub;
        EXPECT_NE(os.OpenSubdirectory(*held, name, sub), Error::None);
        EXPECT_NE(os.MakeSubdirectory(*held, name), Error::None);
        EXPECT_NE(os.SetArchiveOnly(*held, name), Error::None);
        EXPECT_NE(os.MoveEntry(*held, name, *root, L"moved"), Error::None);
        EXPECT_NE(os.MoveEntry(*root, L"spare.txt", *held, name), Error::None);
        EXPECT_NE(os.RemoveEntry(*held, name, Removal::ForGood), Error::None);
        EXPECT_NE(os.RemoveEntry(*held, name, Removal::ToTrash), Error::None);
        TempFile temp;
        if (os.CreateTempFile(*held, name, false, temp) == Error::None) {
            EXPECT_NE(os.PutInPlace(*held, temp, name), Error::None);
            os.DiscardTempFile(*held, temp);
        }
        ASSERT_EQ(os.CreateTempFile(*held, L"other.txt", false, temp), Error::None);
        EXPECT_NE(os.PutInPlace(*held, temp, name), Error::None);
        os.DiscardTempFile(*held, temp);
    }
    DirEntry entry;
    EXPECT_FALSE(os.SearchIn(*held, L"keep.txt" + nul + L"*")->Next(entry));
    EXPECT_FALSE(os.Search(area, L"keep.txt" + nul + L"*")->Next(entry));
    const auto dir = os.OpenDirectory(area, nullptr);
    FileTime time = 0;
    EXPECT_NE(dir->LastWriteTime(L"keep.txt" + nul + L"x", time), Error::None);
    EXPECT_EQ(dir->EntryKind(L"keep.txt" + nul + L"x"), DirectoryHandle::Kind::Unknown);

    EXPECT_EQ(Names(os, Root(), L"*.*"), before);
    EXPECT_EQ(Names(os, area, L"*.*"), (std::set<std::wstring>{L".", L"..", L"inner", L"keep.txt"}));
    EXPECT_EQ(tree.Bytes("area/keep.txt"), "keep");
    EXPECT_EQ(tree.Bytes("spare.txt"), "spare");
}

}  // namespace
}  // namespace zunda

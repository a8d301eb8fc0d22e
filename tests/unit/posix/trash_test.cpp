/*
 * Removes real files and folders through PosixPlatform, into the trash and for good, and checks
 * what is left on disk. HOME and XDG_DATA_HOME point into a temporary tree, so a move normally
 * lands in data/Trash: the entry in files/, and in info/ a record of the same name plus .trashinfo
 * that holds its original path and the time. Tests call Remove for one self-contained removal, or
 * hold a directory with Open where PrepareRemoval writes the record first and RemoveEntry makes
 * the move later. The tests with records ahead change the entry, the record or the trash between
 * those two calls.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::AsUnprivileged;
using posix_test::Exists;
using posix_test::GiveToUnprivileged;
using posix_test::ReadFile;
using posix_test::ScopedEnv;
using posix_test::WriteFile;
using zunda_test::TempTree;

// "YYYY-MM-DDThh:mm:ss": digits where the pattern has 9.
bool MatchesDate(const std::string& text) {
    const std::string pattern = "9999-99-99T99:99:99";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the shape is checked, not the calendar: 2026-99-99T99:99:99 would match. The cast
        // is needed because isdigit is undefined for negative char values.
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    }
    return true;
}

class PosixTrash : public ::testing::Test {
protected:
    PosixTrash() : home_("HOME", (tree / "home").c_str()), data_("XDG_DATA_HOME", (tree / "data").c_str()) {}
    // data is left unmade on purpose: a move has to create it, and
    // DeleteForGoodRemovesTheTreeButNotWhatLinksPointAt checks that it does not appear.
    void SetUp() override {
        ASSERT_EQ(mkdir((tree / "home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((tree / "place").c_str(), 0755), 0);
    }
    // Removes the entry at the path below the tree, from its directory held
    // open as the walk holds it.
    Error Remove(const std::string& path, Removal removal) {
        // Split at the last slash: place/d1/same opens place/d1 and removes same in it. The path
        // must hold a slash, or the whole of it would be taken for both the directory and the
        // name.
        const std::size_t slash = path.rfind('/');
        std::unique_ptr<TargetDirectory> dir;
        const Error held = os.OpenTargetRoot(FromNative(tree / path.substr(0, slash)), dir);
        if (held != Error::None) return held;
        return os.RemoveEntry(*dir, FromNative(path.substr(slash + 1)), removal);
    }

    // For tests in which one held directory has to serve both PrepareRemoval and the RemoveEntry
    // that follows.
    std::unique_ptr<TargetDirectory> Open(const std::string& dir) {
        std::unique_ptr<TargetDirectory> held;
        EXPECT_EQ(os.OpenTargetRoot(FromNative(tree / dir), held), Error::None) << dir;
        return held;
    }
    // Records are written ahead only into a trash a move has made.
    void MakeTrash() {
        // This leaves an entry named first in the trash, which tests that go through all records
        // or entries have to allow for.
        WriteFile(tree / "place/first", "first");
        ASSERT_EQ(Remove("place/first", Removal::ToTrash), Error::None);
    }
    // The closing newline keeps place/f from matching a record for place/f2. Nothing is
    // percent-encoded here, so rel may hold only characters that a record writes as they are.
    std::string PathLine(const std::string& rel) const { return "Path=" + tree.Root().string() + "/" + rel + "\n"; }

    // tree must stay declared before the two variables, whose initializers use its path, and os
    // comes last so that it is built with both already set.
    TempTree tree;
    ScopedEnv home_;
    ScopedEnv data_;
    PosixPlatform os;
};

TEST_F(PosixTrash, MovesIntoTheHomeTrashWithItsRecord) {
    // A space, a two-byte UTF-8 letter and a percent sign: the names in files/ and info/ keep
    // these bytes, while the Path line has them as %20, %C3%A9 and %25. The slashes of the path
    // stay plain.
    const std::string name = "my file \xC3\xA9%.txt";
    WriteFile(tree / ("place/" + name), "content");
    ASSERT_EQ(Remove("place/" + name, Removal::ToTrash), Error::None);

    EXPECT_FALSE(Exists(tree / ("place/" + name)));
    EXPECT_EQ(ReadFile(tree / ("data/Trash/files/" + name)), "content");
    const auto info = ReadFile(tree / ("data/Trash/info/" + name + ".trashinfo"));
    ASSERT_TRUE(info.has_value());
    const std::string head =
        "[Trash Info]\nPath=" + tree.Root().string() + "/place/my%20file%20%C3%A9%25.txt\nDeletionDate=";
    ASSERT_EQ(info->substr(0, head.size()), head) << *info;
    // The 20 bytes after the head are the 19 of the date and one newline, so nothing may follow
    // the date line.
    EXPECT_TRUE(info->size() == head.size() + 20 && info->back() == '\n' && MatchesDate(info->substr(head.size(), 19)))
        << *info;
    struct stat st;
    ASSERT_EQ(stat((tree / "data/Trash/files").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PosixTrash, ANameTakenInTheTrashGetsASuffix) {
    // Each round removes the same name from a folder of its own, with the round's number as
    // content, so the content tells which entry got which suffix.
    for (int round = 1; round <= 3; ++round) {
        const std::string dir = "place/d" + std::to_string(round);
        ASSERT_EQ(mkdir((tree / dir).c_str(), 0755), 0);
        WriteFile(tree / (dir + "/same"), std::to_string(round));
        ASSERT_EQ(Remove(dir + "/same", Removal::ToTrash), Error::None);
    }
    EXPECT_EQ(ReadFile(tree / "data/Trash/files/same"), "1");
    EXPECT_EQ(ReadFile(tree / "data/Trash/files/same.2"), "2");
    EXPECT_EQ(ReadFile(tree / "data/Trash/files/same.3"), "3");
    const auto info = ReadFile(tree / "data/Trash/info/same.3.trashinfo");
    ASSERT_TRUE(info.has_value());
    // The suffix belongs to the name in the trash only: the record of same.3 still gives the
    // original path, which ends in d3/same.
    EXPECT_NE(info->find("Path=" + tree.Root().string() + "/place/d3/same\n"), std::string::npos);
}

TEST_F(PosixTrash, AnEntryInTheTrashWithoutItsRecordKeepsItsName) {
    WriteFile(tree / "place/orphan", "new");
    ASSERT_EQ(Remove("place/orphan", Removal::ToTrash), Error::None);
    // Now orphan is free in info/ but taken in files/. A name chosen by looking at info/ alone
    // would put the new entry over the old one, so both folders have to count.
    ASSERT_EQ(rename((tree / "data/Trash/info/orphan.trashinfo").c_str(), (tree / "record").c_str()), 0);
    WriteFile(tree / "place/orphan", "newer");
    ASSERT_EQ(Remove("place/orphan", Removal::ToTrash), Error::None);
    EXPECT_EQ(ReadFile(tree / "data/Trash/files/orphan"), "new");
    EXPECT_FALSE(Exists(tree / "data/Trash/info/orphan.trashinfo"));
    EXPECT_EQ(ReadFile(tree / "data/Trash/files/orphan.2"), "newer");
    EXPECT_TRUE(Exists(tree / "data/Trash/info/orphan.2.trashinfo"));
}

// The run holds the trash open; one removed or replaced while it runs is
// found, and the next entry goes where the trash now is, with its record
// (the one written ahead into the old trash taken back).
TEST_F(PosixTrash, ATrashReplacedDuringTheRunIsMadeAgain) {
    namespace fs = std::filesystem;
    const fs::path trash = tree / "data/Trash";
    struct Case {
        const char* name;
        void (*replace)(const fs::path& trash, const fs::path& aside);
    };
    const Case cases[] = {
        {"removed", [](const fs::path& t, const fs::path&) { fs::remove_all(t); }},
        {"moved away", [](const fs::path& t, const fs::path& aside) { fs::rename(t, aside); }},
        {"info moved away",
         [](const fs::path& t, const fs::path& aside) {
             // Only one of the two folders is swapped. The path still leads to a folder, but to
             // another one than the run holds, so checking that the path exists would not show the
             // change.
             fs::create_directory(aside);
             fs::rename(t / "info", aside / "info");
             fs::create_directory(t / "info");
         }},
        {"files moved away",
         [](const fs::path& t, const fs::path& aside) {
             fs::create_directory(aside);
             fs::rename(t / "files", aside / "files");
             fs::create_directory(t / "files");
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names differ by round because some cases leave earlier entries in the trash, and a
        // repeated name would get a suffix that the checks below do not expect.
        const std::string before = "before" + std::to_string(++round);
        const std::string after = "after" + std::to_string(round);
        const fs::path aside = tree / ("aside" + std::to_string(round));
        WriteFile(tree / ("place/" + before), "b");
        // This move makes the trash, or finds the present one, so that os has it in hand before it
        // is replaced.
        ASSERT_EQ(Remove("place/" + before, Removal::ToTrash), Error::None);
        // The next entry's record was written ahead into the trash that went.
        WriteFile(tree / ("place/" + after), "a");
        auto dir = Open("place");
        auto prepared = os.PrepareRemoval(*dir, FromNative(after), Removal::ToTrash);
        ASSERT_NE(prepared, nullptr);
        c.replace(trash, aside);
        ASSERT_EQ(os.RemoveEntry(*dir, FromNative(after), Removal::ToTrash), Error::None);
        // Released before the checks, so that they also see whatever letting go of the record
        // ahead does to the new trash.
        prepared.reset();
        EXPECT_EQ(ReadFile(trash / "files" / after), "a");
        const auto info = ReadFile(trash / "info" / (after + ".trashinfo"));
        ASSERT_TRUE(info.has_value());
        EXPECT_NE(info->find("Path=" + tree.Root().string() + "/place/" + after + "\n"), std::string::npos);
        EXPECT_FALSE(Exists(aside / "files" / after));
        EXPECT_FALSE(Exists(aside / "info" / (after + ".trashinfo")));
    }
}

TEST_F(PosixTrash, ADirectoryGoesWholeAndHomeIsTheDefault) {
    // os was built while the variable was set, so the place expected below also shows that the
    // trash is not fixed at construction.
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ASSERT_EQ(mkdir((tree / "place/dir").c_str(), 0755), 0);
    WriteFile(tree / "place/dir/in", "in");
    ASSERT_EQ(Remove("place/dir", Removal::ToTrash), Error::None);
    EXPECT_FALSE(Exists(tree / "place/dir"));
    // Only home existed before, so the move has to make .local/share/Trash itself. The folder
    // moves with its content under a single record.
    EXPECT_EQ(ReadFile(tree / "home/.local/share/Trash/files/dir/in"), "in");
    EXPECT_TRUE(Exists(tree / "home/.local/share/Trash/info/dir.trashinfo"));
}

TEST_F(PosixTrash, NoUsableTrashDeletesNothing) {
    // The trash would have to be made below a plain file.
    WriteFile(tree / "blocker", "");
    ScopedEnv blocked("XDG_DATA_HOME", (tree / "blocker").c_str());
    WriteFile(tree / "place/f", "f");
    // The error alone is not enough: the entry must still be in place, since falling back to
    // deleting for good would lose it.
    EXPECT_NE(Remove("place/f", Removal::ToTrash), Error::None);
    EXPECT_EQ(ReadFile(tree / "place/f"), "f");
}

// files/ or info/ replaced by a link while the trash is held, or a link
// there from the start: nothing goes where it points, nothing is deleted.
TEST_F(PosixTrash, ALinkForFilesOrInfoIsNeverFollowed) {
    namespace fs = std::filesystem;
    const fs::path trash = tree / "data/Trash";
    for (const char* part : {"files", "info"}) {
        for (const bool held : {true, false}) {
            SCOPED_TRACE(std::string(part) + (held ? " while held" : " from the start"));
            // Each combination starts with no trash. remove_all takes away a link left by the
            // previous one without touching what it leads to.
            fs::remove_all(trash);
            fs::remove_all(tree / "elsewhere");
            fs::create_directories(tree / "elsewhere");
            WriteFile(tree / "place/first", "1");
            WriteFile(tree / "place/f", "f");
            // In the held case a real move has made the trash, and the link comes after it.
            // Otherwise the folders are made by hand, and the first move into them already meets
            // the link.
            if (held) {
                ASSERT_EQ(Remove("place/first", Removal::ToTrash), Error::None);
            } else {
                fs::create_directories(trash / "files");
                fs::create_directories(trash / "info");
            }
            fs::remove_all(trash / part);
            fs::create_directory_symlink(tree / "elsewhere", trash / part);

            EXPECT_NE(Remove("place/f", Removal::ToTrash), Error::None);
            EXPECT_EQ(ReadFile(tree / "place/f"), "f");
            // Neither the entry nor its record may have gone through the link, whichever of the
            // two folders it replaced.
            EXPECT_TRUE(fs::is_empty(tree / "elsewhere"));
        }
    }
}

TEST_F(PosixTrash, AFailedMoveLeavesNoRecord) {
    ASSERT_EQ(mkdir((tree / "data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree / "place/locked").c_str(), 0755), 0);
    WriteFile(tree / "place/locked/f", "f");
    GiveToUnprivileged(tree.Root());
    // Without write permission on its folder the entry cannot be renamed out, while the trash can
    // still be made. The removal runs unprivileged because root would pass over these permission
    // bits.
    ASSERT_EQ(chmod((tree / "place/locked").c_str(), 0555), 0);
    const auto removed =
        AsUnprivileged([&] { return Remove("place/locked/f", Removal::ToTrash) == Error::None ? "yes" : "no"; });
    // Writable again before the checks, so that the tree can be cleaned up whatever they find.
    chmod((tree / "place/locked").c_str(), 0755);
    EXPECT_EQ(removed, "no");
    EXPECT_EQ(ReadFile(tree / "place/locked/f"), "f");
    EXPECT_FALSE(Exists(tree / "data/Trash/info/f.trashinfo"));
}

// A record written ahead stands in info/ until its move; one whose move is
// not made, or fails, is taken back and the entry stays where it was. One
// that waited longer than a second is written again with the move's time.
TEST_F(PosixTrash, ARecordWrittenAheadIsTakenBackWhenItsMoveIsNotMade) {
    MakeTrash();
    ASSERT_TRUE(os.PreparesRemoval(Removal::ToTrash));
    EXPECT_FALSE(os.PreparesRemoval(Removal::ForGood));
    const std::string record = (tree / "data/Trash/info/f.trashinfo").string();
    auto dir = Open("place");
    const auto prepare = [&] {
        WriteFile(tree / "place/f", "f");
        // The returned object is not handed to RemoveEntry. The platform has to find the record
        // again from the directory and the name, and destroying the object takes back a record
        // that was not used.
        return os.PrepareRemoval(*dir, L"f", Removal::ToTrash);
    };
    {
        SCOPED_TRACE("never moved");
        auto prepared = prepare();
        ASSERT_NE(prepared, nullptr);
        const auto info = ReadFile(record);
        ASSERT_TRUE(info.has_value());
        EXPECT_NE(info->find(PathLine("place/f")), std::string::npos) << *info;
        EXPECT_FALSE(Exists(tree / "data/Trash/files/f"));
        prepared.reset();
        EXPECT_FALSE(Exists(record));
        EXPECT_EQ(ReadFile(tree / "place/f"), "f");
    }
    {
        SCOPED_TRACE("the entry gone before its move");
        auto prepared = prepare();
        ASSERT_NE(prepared, nullptr);
        ASSERT_EQ(unlink((tree / "place/f").c_str()), 0);
        EXPECT_EQ(os.RemoveEntry(*dir, L"f", Removal::ToTrash), Error::NotFound);
        // prepared is still alive here, so it must be RemoveEntry itself that took the record
        // back.
        EXPECT_FALSE(Exists(record)) << "taken back with the failure, not later";
    }
    {
        SCOPED_TRACE("moved after a pause");
        auto prepared = prepare();
        ASSERT_NE(prepared, nullptr);
        const auto early = ReadFile(record);
        // The record's time has whole seconds, so a wait of over two seconds is sure to change its
        // text, and it is well past the one second after which a record is written again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        ASSERT_EQ(os.RemoveEntry(*dir, L"f", Removal::ToTrash), Error::None);
        prepared.reset();
        EXPECT_EQ(ReadFile(tree / "data/Trash/files/f"), "f");
        const auto late = ReadFile(record);
        ASSERT_TRUE(early.has_value() && late.has_value());
        EXPECT_NE(*late, *early) << "the time of the move, not of the record ahead";
        EXPECT_NE(late->find(PathLine("place/f")), std::string::npos) << *late;
    }
}

// Records ahead take names in any order, and another program may take a
// name in files/ meanwhile: every entry still lands under a record of its
// own path, and nothing of the other program's is touched.
TEST_F(PosixTrash, NamesTakenAheadGoWithTheirOwnRecords) {
    MakeTrash();
    for (const char* d : {"place/d1", "place/d2"}) {
        ASSERT_EQ(mkdir((tree / d).c_str(), 0755), 0);
        // Each file holds the path of its own folder, so whatever name it gets in the trash, its
        // content tells which Path line its record must have.
        WriteFile(tree / (std::string(d) + "/same"), d);
    }
    auto d1 = Open("place/d1");
    auto d2 = Open("place/d2");
    // Prepared in the opposite order to the moves below, so that a record cannot be matched to its
    // entry by order or by name alone.
    auto second = os.PrepareRemoval(*d2, L"same", Removal::ToTrash);
    auto first = os.PrepareRemoval(*d1, L"same", Removal::ToTrash);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // The name same is now taken in files/ though a record ahead has claimed it in info/. That
    // entry has to go under another name, and the record same.trashinfo has to disappear.
    WriteFile(tree / "data/Trash/files/same", "another program's");

    ASSERT_EQ(os.RemoveEntry(*d1, L"same", Removal::ToTrash), Error::None);
    ASSERT_EQ(os.RemoveEntry(*d2, L"same", Removal::ToTrash), Error::None);
    first.reset();
    second.reset();

    EXPECT_EQ(ReadFile(tree / "data/Trash/files/same"), "another program's");
    EXPECT_FALSE(Exists(tree / "data/Trash/info/same.trashinfo"));
    int landed = 0;
    for (const auto& record : std::filesystem::directory_iterator(tree / "data/Trash/info")) {
        // stem drops only the last extension, so same.2.trashinfo gives same.2, the entry's name
        // in files/.
        const std::string name = record.path().stem().string();
        if (name == "first") continue;
        const auto info = ReadFile(record.path().string());
        const auto content = ReadFile(tree / ("data/Trash/files/" + name));
        ASSERT_TRUE(info.has_value() && content.has_value()) << name;
        // For content place/d1 the record must have the path that ends in place/d1/same. Swapped
        // records would fail here.
        EXPECT_NE(info->find(PathLine(*content + "/same")), std::string::npos) << name << ": " << *info;
        ++landed;
    }
    EXPECT_EQ(landed, 2);
}

// A record written ahead that another program takes away before its move
// (the trash emptied meanwhile), or whose name another run then takes for
// an entry of its own: the entry still lands under a record of its own
// path, and the other run's record and entry stay as they are.
TEST_F(PosixTrash, ARecordAheadThatIsNoLongerOursIsNeitherUsedNorRemoved) {
    MakeTrash();
    const std::string record = (tree / "data/Trash/info/f.trashinfo").string();
    // The path lies outside the tree, so this record cannot be mistaken for one of ours.
    const std::string other = "[Trash Info]\nPath=/elsewhere/f\nDeletionDate=2026-01-01T00:00:00\n";
    const struct Case {
        const char* name;
        bool takenByAnother;
    } cases[] = {{"record removed", false}, {"record removed, its name taken by another run", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tree / "data/Trash/files");
        std::filesystem::remove_all(tree / "data/Trash/info");
        ASSERT_EQ(mkdir((tree / "data/Trash/files").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((tree / "data/Trash/info").c_str(), 0700), 0);
        // The trash's folders made again are a trash found anew: held first.
        MakeTrash();
        WriteFile(tree / "place/f", "ours");
        auto dir = Open("place");
        auto prepared = os.PrepareRemoval(*dir, L"f", Removal::ToTrash);
        ASSERT_NE(prepared, nullptr);
        // The record goes while prepared still stands for it. In the second case another file then
        // takes the same name, so the name alone no longer shows whose record it is.
        ASSERT_EQ(unlink(record.c_str()), 0);
        if (c.takenByAnother) {
            WriteFile(record, other);
            WriteFile(tree / "data/Trash/files/f", "the other run's");
        }
        ASSERT_EQ(os.RemoveEntry(*dir, L"f", Removal::ToTrash), Error::None);
        // Letting go must not remove the record by its name, which may be the other run's by now.
        prepared.reset();

        EXPECT_FALSE(Exists(tree / "place/f"));
        if (c.takenByAnother) {
            EXPECT_EQ(ReadFile(record), other);
            EXPECT_EQ(ReadFile(tree / "data/Trash/files/f"), "the other run's");
        }
        // Every entry in files/ has its record, ours with our path.
        int ours = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tree / "data/Trash/files")) {
            const std::string name = entry.path().filename().string();
            const auto info = ReadFile(tree / ("data/Trash/info/" + name + ".trashinfo"));
            EXPECT_TRUE(info.has_value()) << name << " has no record";
            // Our entry is found by its content, since its name in the trash is left open. The
            // others, first and the other run's f, need only have a record.
            if (!info || ReadFile(entry.path().string()) != "ours") continue;
            EXPECT_NE(info->find(PathLine("place/f")), std::string::npos) << *info;
            ++ours;
        }
        EXPECT_EQ(ours, 1);
    }
}

TEST_F(PosixTrash, DeleteForGoodRemovesTheTreeButNotWhatLinksPointAt) {
    ASSERT_EQ(mkdir((tree / "outside").c_str(), 0755), 0);
    WriteFile(tree / "outside/kept", "kept");
    ASSERT_EQ(mkdir((tree / "place/t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree / "place/t/sub").c_str(), 0755), 0);
    WriteFile(tree / "place/t/sub/f", "f");
    // Removing a file takes write permission on its folder, not on the file, so a read-only one
    // must not stop the removal.
    WriteFile(tree / "place/t/.hidden", "h", 0444);
    // One link to a folder deep in the tree and one to a file at its top: both must be unlinked
    // themselves, with outside/kept left alone.
    ASSERT_EQ(symlink((tree / "outside").c_str(), (tree / "place/t/sub/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((tree / "outside/kept").c_str(), (tree / "place/t/filelink").c_str()), 0);

    ASSERT_EQ(Remove("place/t", Removal::ForGood), Error::None);
    EXPECT_FALSE(Exists(tree / "place/t"));
    EXPECT_EQ(ReadFile(tree / "outside/kept"), "kept");
    // Deleting for good must not even make a trash. This has to be checked before the last line,
    // which asks for a move into it.
    EXPECT_FALSE(Exists(tree / "data"));

    WriteFile(tree / "place/single", "s");
    EXPECT_EQ(Remove("place/single", Removal::ForGood), Error::None);
    EXPECT_FALSE(Exists(tree / "place/single"));
    EXPECT_NE(Remove("place/missing", Removal::ForGood), Error::None);
    EXPECT_NE(Remove("place/missing", Removal::ToTrash), Error::None);
}

}  // namespace
}  // namespace zunda

// Faults met by one file among good ones, by a directory that cannot be
// listed, by a source that is gone by the time it is copied, and by a trash
// that refuses: the job goes on, says exactly what failed, counts it once,
// and every other file comes through.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fileops/file_copy.h"
#include "platform/paths.h"
#include "sync/directory_pass.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

namespace fs = std::filesystem;

using testing::kBaseSeconds;
using testing::LocalStamp;
using testing::Names;
using testing::SyncTree;

using FaultTable = SyncTree;

// One fault on b.txt between a.txt and c.txt, which are both replaced.
TEST_F(FaultTable, OneFaultyFileAmongGoodOnes) {
    const std::wstring b = L"dst/b.txt";
    const std::wstring s = P(L"src/b.txt");
    const std::wstring q = P(b);
    const std::size_t large = kCopyChunk + 5000;  // more than one read
    const std::wstring read = L"Unable to read : " + P(L"src/b.txt");
    const std::wstring write = L"Unable to write : " + P(L"src/b.txt");
    const std::wstring copy = L"Unable to copy: " + P(L"src/b.txt") + L" ---> " + P(b);
    const std::wstring keep = L"Unable to keep old version: " + P(b);
    const bool windows = os.Style().windows;
    enum Outcome { Old, New, NewWithCopyTime };
    struct Case {
        const char* name;
        const wchar_t* codes;
        std::function<void()> arm;
        std::size_t size;
        std::wstring out;  // what b.txt gives after its listing line, or in its place
        bool listed;       // b.txt gets its listing line
        Outcome outcome;
        bool replacedUnderWine = false;  // Wine replaces a read-only file that Windows keeps
    } cases[] = {
        {"source cannot be opened", L"/uz", [&] { os.faults.goneAtOpen.insert(s); }, 10, Warning(read), true, Old},
        {"read fails after one chunk", L"/uz", [&] { os.faults.readsAllowed[s] = 1; }, large, L"." + Warning(read),
         true, Old},
        {"no space left halfway", L"/uz", [&] { os.faults.noSpace.insert(q); }, large, Warning(copy), true, Old},
        {"short write", L"/uz", [&] { os.faults.shortWrite.insert(q); }, 10, Warning(copy), true, Old},
        {"temporary file cannot be made", L"/uz", [&] { os.faults.failCreateTemp.insert(q); }, 10, Warning(write), true,
         Old},
        {"rename into place fails", L"/uz", [&] { os.faults.failPutInPlace.insert(q); }, 10, Warning(write), true, Old},
        {"time does not hold", L"/uz",
         [&] {
             os.faults.failSetTime.insert(q);
             os.faults.timeNeverHolds.insert(q);
         },
         10, Warning(L"Unable to set time : " + q), true, NewWithCopyTime},
        {"attributes cannot be set", L"/uz", [&] { os.faults.failCopyAttributes.insert(q); }, 10, L"", true, New},
        // POSIX replaces a read-only file by rename; Windows refuses, Wine
        // does not.
        {"read-only target whose attributes cannot be reset", L"/uz",
         [&] {
             ReadOnly(L"dst/b.txt");
             os.faults.failArchive.insert(q);
         },
         10, Line(L"\r# Attrib. reset hidden/system/r.only: " + P(b)) + (windows ? Warning(write) : L""), true,
         windows ? Old : New, true},
        {"old version cannot be moved away", L"/uvz", [&] { os.faults.failMoveFrom.insert(q); }, 10, Warning(keep),
         false, Old},
        {"trash refuses the earlier old version of the same day", L"/uv4",
         [&] {
             File(L"dst/b@bak@" + LocalStamp(kBaseSeconds - 10, true) + L".txt", "earlier", -20);
             os.faults.refuseTrash = true;
         },
         10, Warning(keep), false, Old},
        {"trash refuses the earlier old version of the same run", L"/ui",
         [&] {
             File(L"dst/@bak@/[2024-06-10_08-30-15]/b.txt", "earlier", -20);
             os.faults.refuseTrash = true;
         },
         10, Warning(keep), false, Old},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const std::string source(c.size, 'b');
        File(L"src/a.txt", "new a", 10);
        File(L"src/b.txt", source, 10);
        File(L"src/c.txt", "new c", 10);
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) File(std::wstring(L"dst/") + name, "old", -10);
        c.arm();
        const Names before = Tree(L"dst");
        std::map<std::wstring, std::optional<std::string>> earlier;
        for (const auto& name : before)
            if (name.find(L"@bak@") != std::wstring::npos) earlier[name] = Content(L"dst/" + name);
        const auto oldTime = Time(b);
        const std::wstring codes = c.codes;

        Options(codes);
        Pass();

        // The neighbours' old versions, when the job keeps them.
        auto kept = [&](const std::wstring& base) -> std::wstring {
            const bool dateOnly = codes.find(L'4') != std::wstring::npos;
            if (codes.find(L'v') != std::wstring::npos)
                return Line(L"\r  ^" + P(L"dst/" + base + L"@bak@" + LocalStamp(kBaseSeconds - 10, dateOnly) + L".txt"));
            if (codes.find(L'i') != std::wstring::npos)
                return Line(L"\r  ^" + P(L"dst/@bak@/[2024-06-10_08-30-15]/" + base + L".txt"));
            return L"";
        };
        Outcome outcome = c.outcome;
        std::wstring out = c.out;
        if (c.replacedUnderWine && windows && Content(b) != "old") {
            outcome = New;
            out = Line(L"\r# Attrib. reset hidden/system/r.only: " + P(b));
        }
        EXPECT_EQ(os.out, kept(L"a") + Listed(L'}', L"dst/a.txt") + (c.listed ? Listed(L'}', b) : L"") + out +
                              kept(L"c") + Listed(L'}', L"dst/c.txt"));
        const bool failed = outcome == Old;
        EXPECT_EQ(run.totals.ErrorCount, out.find(L"** WARNING **") != std::wstring::npos ? 1 : 0);
        EXPECT_EQ(run.totals.FilesSeen, 3);
        EXPECT_EQ(run.totals.FilesTransferred, failed ? 2 : 3);
        EXPECT_EQ(run.totals.BytesTransferred, failed ? 10.0 : 10.0 + static_cast<double>(c.size));
        for (const wchar_t* good : {L"dst/a.txt", L"dst/c.txt"}) {
            EXPECT_EQ(Content(good), good[4] == L'a' ? "new a" : "new c");
            EXPECT_EQ(Time(good), Time(L"src/a.txt"));
        }
        if (failed) {
            EXPECT_EQ(Content(b), "old");
            EXPECT_EQ(Time(b), oldTime);
        } else {
            EXPECT_TRUE(Content(b) == source);
            if (outcome == New) {
                EXPECT_EQ(Time(b), Time(L"src/b.txt"));
            } else {
                EXPECT_GT(Time(b), Time(L"src/b.txt"));
            }
        }
        // Nothing but the old versions the job keeps is added, and nothing
        // is left behind: no temporary file, no lost earlier version.
        for (const auto& [name, content] : earlier) EXPECT_EQ(Content(L"dst/" + name), content);
        const Names after = Tree(L"dst");
        for (const auto& name : before) {
            EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << fs::path(name).string();
        }
        for (const auto& name : after) {
            const bool known = std::find(before.begin(), before.end(), name) != before.end();
            EXPECT_TRUE(known || name.find(L"@bak@") != std::wstring::npos) << fs::path(name).string();
        }
    }
}

// A source directory that cannot be listed, or not to its end, is warned
// about once and counted, and the mirror removes nothing there: what the
// listing did not give may be there. Its siblings and the files around it
// are handled as usual. A target that cannot be listed only hides what the
// mirror would have removed.
TEST_F(FaultTable, DirectoryThatCannotBeListedIsWarnedAboutAndLosesNothing) {
    const std::wstring locked = Warning(L"Unable to read directory: " + P(L"src/locked"));
    const std::wstring open = Mkdir(L"dst/open") + Listed(L'+', L"dst/open/z.txt");
    const std::wstring deep = Mkdir(L"dst/locked/deep") + Listed(L'+', L"dst/locked/deep/y.txt");
    const std::wstring gone = Line(L"\r  *DELETE: " + P(L"dst/gone.txt"));
    const Names lockedStays = {L"a.txt", L"locked/", L"locked/extra.txt", L"open/", L"open/z.txt"};
    struct Case {
        const char* name;
        const wchar_t* codes;
        const wchar_t* unlistable;
        int entries;  // what its listing gives before it fails
        std::wstring out;
        Names tree;
        int errors;
    } cases[] = {
        {"source subdirectory", L"/usz", L"src/locked", 0, Listed(L'+', L"dst/a.txt") + locked + open,
         {L"a.txt", L"gone.txt", L"locked/", L"locked/extra.txt", L"open/", L"open/z.txt"}, 1},
        {"source subdirectory under mirror", L"/msz", L"src/locked", 0,
         gone + Listed(L'+', L"dst/a.txt") + locked + open, lockedStays, 1},
        // ".", ".." and "deep", then the listing breaks off: deep is walked,
        // x.txt is not seen, extra.txt stays.
        {"source subdirectory read part-way under mirror", L"/msz", L"src/locked", 3,
         gone + Listed(L'+', L"dst/a.txt") + locked + deep + open,
         {L"a.txt", L"locked/", L"locked/deep/", L"locked/deep/y.txt", L"locked/extra.txt", L"open/", L"open/z.txt"},
         1},
        {"whole source under mirror", L"/msz", L"src", 0, Warning(L"Unable to read directory: " + P(L"src")),
         {L"a.txt", L"gone.txt", L"locked/", L"locked/extra.txt"}, 1},
        {"whole source under mirror without recursion", L"/mz", L"src", 0,
         Warning(L"Unable to read directory: " + P(L"src")), {L"a.txt", L"gone.txt", L"locked/", L"locked/extra.txt"},
         1},
        {"target subdirectory under mirror", L"/msz", L"dst/locked", 0,
         gone + Listed(L'+', L"dst/a.txt") + Listed(L'+', L"dst/locked/x.txt") + deep + open,
         {L"a.txt", L"locked/", L"locked/deep/", L"locked/deep/y.txt", L"locked/extra.txt", L"locked/x.txt", L"open/",
          L"open/z.txt"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        File(L"src/a.txt", "a");
        File(L"src/locked/x.txt", "x");
        File(L"src/locked/deep/y.txt", "y");
        File(L"src/open/z.txt", "z");
        File(L"dst/gone.txt", "g");
        File(L"dst/locked/extra.txt", "e");
        if (std::wstring(c.unlistable) == L"src") File(L"dst/a.txt", "a");
        os.faults.unlistable[P(c.unlistable)] = c.entries;
        Options(c.codes);
        Pass();
        EXPECT_EQ(os.out, c.out);
        EXPECT_EQ(Tree(L"dst"), c.tree);
        EXPECT_EQ(run.totals.ErrorCount, c.errors);
    }
}

// A name that the listing gave but that is gone when its turn comes: with no
// target it is missing, with one the target is the newer; a copy of it is a
// failed read, and the target stays.
TEST_F(FaultTable, SourceGoneAfterTheListing) {
    struct Case {
        const wchar_t* codes;
        bool target;
        std::wstring out;
        int errors;
    } cases[] = {
        {L"/uz", false, Listed(L'+', L"dst/ghost") + Warning(L"Unable to read : " + P(L"src/ghost")), 1},
        {L"/uz", true, L"", 0},
        {L"/cz", true, Listed(L'{', L"dst/ghost") + Warning(L"Unable to read : " + P(L"src/ghost")), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << fs::path(c.codes).string() << c.target);
        Fresh();
        File(L"src/real", "r");
        if (c.target) File(L"dst/ghost", "kept", -10);
        os.faults.ghosts[P(L"src")] = {L"ghost"};
        Options(c.codes);
        Pass();
        EXPECT_EQ(os.out, Listed(L'+', L"dst/real") + c.out);
        EXPECT_EQ(run.totals.ErrorCount, c.errors);
        EXPECT_EQ(run.totals.FilesSeen, 2);
        EXPECT_EQ(run.totals.FilesTransferred, 1);
        EXPECT_EQ(Tree(L"dst"), c.target ? (Names{L"ghost", L"real"}) : Names{L"real"});
        if (c.target) {
            EXPECT_EQ(Content(L"dst/ghost"), "kept");
        }
    }
}

}  // namespace
}  // namespace zunda

// Copies made ahead on worker threads, and a mirror's removals made on a
// thread of their own: the run writes the same text and leaves the same
// tree as the run that works one file at a time, faults included, and leaves
// no file of its own behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>

#include "app/entry.h"
#include "sync/directory_pass.h"
#include "sync_test_support.h"

namespace zunda {
namespace {

// The plain POSIX way makes no file that vanishes with the run.
#ifdef ZUNDA_PLAIN_POSIX
constexpr bool kVanishingFiles = false;
#else
constexpr bool kVanishingFiles = true;
#endif

namespace fs = std::filesystem;

using testing::LastName;

// The real platform with unreadable sources, targets that refuse a new file
// and entries that refuse to go, all named before the run.
class AheadPlatform : public testing::ConcurrentPlatform {
public:
    bool vanishing = true;
    std::set<std::wstring> unreadable;
    std::set<std::wstring> unwritable;
    std::set<std::wstring> unremovable;
    // Names whose copy runs out of memory on a worker thread.
    std::set<std::wstring> outOfMemoryAhead;
    std::atomic<int> outOfMemoryMet{0};
    // The name whose opening runs out of memory on the walk's thread, the
    // command line of a whole run and what it says on standard error.
    std::wstring outOfMemoryOnWalk;
    std::vector<std::wstring> argv;
    std::wstring diagnostics;
    // A directory that cannot be made, and the file whose copy ahead is waited
    // for before that is said; a directory made only once that copy is made.
    std::wstring unmakeable;
    std::wstring madeFirst;
    std::wstring madeLater;
    // Copies cannot go into another directory than their own (two file
    // systems, or a platform that cannot move them so).
    bool sameDirectoryOnly = false;
    std::atomic<int> removalsOffMain{0};
    std::atomic<int> opensOffMain{0};
    std::atomic<int> tempsOffMain{0};
    std::atomic<int> vanishingMade{0};
    // Copies put into another directory than the one their file was made in.
    std::atomic<int> placedElsewhere{0};
    // Names that another puts into a target directory, with that file's age,
    // just before a copy is put there unlooked.
    std::map<std::wstring, std::int64_t> appearing;
    // Names where another puts something else than a file at that moment:
    // what it puts there, made by the function given the path.
    std::map<std::wstring, std::function<void(const fs::path&)>> appearingOther;
    // Names that another puts into a target directory, with that file's age,
    // while their copy is made ahead: after the walk's look, before the
    // copy's placing.
    std::map<std::wstring, std::int64_t> changedAhead;
    // A target directory that another replaces by a link to linkTo: the one
    // of this name once the walk has made it (after madeFirst is copied), or
    // replaced when the walk opens the source directory replaceOnEntry, or
    // just before the removal of replaceOnRemove in it (moved to aside then).
    std::wstring replaceMade;
    std::wstring replaceOnEntry;
    std::wstring replaceOnRemove;
    std::wstring replaced;
    std::wstring aside;
    std::wstring linkTo;

    // The directories those went into, by name.
    std::set<std::wstring> PlacedElsewhereIn() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return placedElsewhereIn_;
    }

    bool MadeOffMain(const std::wstring& name) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return madeOffMain_.count(name) > 0;
    }

    bool rotating = false;
    bool OnRotatingDisk(const std::wstring&) override { return rotating; }
    Error OpenForRead(const std::wstring& p, FileHandle& f, SourceInfo& i) override {
        if (OffMain()) ++opensOffMain;
        if (!OffMain() && LastName(p) == outOfMemoryOnWalk) throw std::bad_alloc();
        return unreadable.count(LastName(p)) ? Error::AccessDenied : inner_.OpenForRead(p, f, i);
    }
    Error CreateTempFile(TargetDirectory& d, const std::wstring& n, bool vanishing, TempFile& t) override {
        if (OffMain()) ++tempsOffMain;
        OutOfMemoryAhead(n);
        const auto changed = changedAhead.find(n);
        if (OffMain() && changed != changedAhead.end())
            PutThereByAnother(JoinPath(d.Path(), n, Style()), changed->second);
        if (unwritable.count(n)) return Error::AccessDenied;
        if (vanishing && !this->vanishing) return Error::Unsupported;
        const Error made = inner_.CreateTempFile(d, n, vanishing, t);
        if (made == Error::None && vanishing) ++vanishingMade;
        if (made == Error::None) {
            const std::lock_guard<std::mutex> lock(mutex_);
            madeIn_[t.file] = &d;
            if (OffMain()) madeOffMain_.insert(n);
        }
        return made;
    }
    Error PutInPlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        if (!Placing(d, t, false)) return Error::Other;
        return inner_.PutInPlace(d, t, n);
    }
    Error PutInFreePlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        if (!Placing(d, t, true)) return Error::Other;
        const auto appears = appearing.find(n);
        if (appears != appearing.end()) PutThereByAnother(JoinPath(d.Path(), n, Style()), appears->second);
        const auto other = appearingOther.find(n);
        if (other != appearingOther.end()) {
            other->second(fs::path(JoinPath(d.Path(), n, Style())));
            appearingOther.erase(other);
        }
        const FileHandle file = t.file;
        const Error put = inner_.PutInFreePlace(d, t, n);
        // A file left unplaced keeps the directory it was made in.
        if (put != Error::Exists && put != Error::Unsupported) {
            const std::lock_guard<std::mutex> lock(mutex_);
            madeIn_.erase(file);
        }
        return put;
    }
    Error MakeSubdirectory(TargetDirectory& parent, const std::wstring& name) override {
        if (name != unmakeable && name != madeLater && name != replaceMade)
            return inner_.MakeSubdirectory(parent, name);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!madeFirst.empty() && !MadeOffMain(madeFirst) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (name == unmakeable) return Error::AccessDenied;
        const Error made = inner_.MakeSubdirectory(parent, name);
        if (name == replaceMade) ReplaceByLink(JoinPath(parent.Path(), name, Style()));
        return made;
    }
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& d, Prefetch* a) override {
        if (!replaceOnEntry.empty() && d == replaceOnEntry) {
            ReplaceByLink(replaced);
            replaceOnEntry.clear();
        }
        return inner_.OpenDirectory(d, a);
    }

    RawCommandLine CommandLine() override { return RawCommandLine{false, L"", argv}; }
    void WriteDiagnostic(const std::wstring& text) override { diagnostics += text; }

    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        if (OffMain()) ++removalsOffMain;
        if (!replaceOnRemove.empty() && n == replaceOnRemove) {
            ReplaceByLink(replaced);
            replaceOnRemove.clear();
        }
        return unremovable.count(n) ? Error::AccessDenied : inner_.RemoveEntry(d, n, r);
    }

private:
    static void PutThereByAnother(const std::wstring& path, std::int64_t age) {
        std::ofstream(fs::path(path), std::ios::binary) << "put there by another";
        fs::last_write_time(fs::path(path), testing::FileTimeAt(testing::kBaseSeconds + age));
    }

    void ReplaceByLink(const std::wstring& path) {
        if (aside.empty()) {
            fs::remove_all(fs::path(path));
        } else {
            fs::rename(fs::path(path), fs::path(aside));
        }
        fs::create_directory_symlink(fs::path(linkTo), fs::path(path));
    }

    void OutOfMemoryAhead(const std::wstring& name) {
        if (!OffMain() || !outOfMemoryAhead.count(name)) return;
        ++outOfMemoryMet;
        throw std::bad_alloc();
    }

    // False, with the file gone, where it may not go into d; keep leaves it
    // known for a placing that may leave it where it is.
    bool Placing(TargetDirectory& d, TempFile& t, bool keep) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const bool elsewhere = madeIn_[t.file] != &d;
        if (elsewhere && sameDirectoryOnly) {
            // Refused as a move across file systems is: the file is gone.
            madeIn_.erase(t.file);
            inner_.DiscardTempFile(d, t);
            return false;
        }
        if (!keep) madeIn_.erase(t.file);
        if (elsewhere) {
            ++placedElsewhere;
            placedElsewhereIn_.insert(LastName(d.Path()));
        }
        return true;
    }

    std::mutex mutex_;
    std::map<FileHandle, const TargetDirectory*> madeIn_;
    std::set<std::wstring> madeOffMain_;
    std::set<std::wstring> placedElsewhereIn_;
};

// Faults armed for a run: none, in the top directory (which ends the work
// ahead before any directory goes ahead), in a new directory below, a
// platform that cannot put a copy into another directory than its own, and
// a worker whose copy runs out of memory (a failure ahead: the walk makes
// that copy again, in order), in the top directory or in a directory job.
enum class Faults { None, Top, Later, SameDirectoryOnly, OutOfMemoryTop, OutOfMemoryLater };

class CopyAheadTest : public testing::SyncTree {
protected:
    struct Result {
        std::wstring out;
        std::vector<std::string> tree;
        RunTotals totals;
    };

    void MakeTree() {
        for (int i = 0; i < 150; ++i) {
            wchar_t name[16];
            std::swprintf(name, 16, L"f%03d.txt", i);
            File(std::wstring(L"src/") + name, std::string(static_cast<std::size_t>(i) * 97 + 1, 'a' + i % 26));
        }
        // Larger than what runs ahead: copied in order, with its dots.
        File(L"src/m-big.bin", std::string((3u << 20) / 2, 'b'));
        File(L"src/old.txt", "new", 0);
        File(L"dst/old.txt", "old", -10);
        File(L"src/ro.txt", "new", 0);
        File(L"dst/ro.txt", "old", -10);
        ReadOnly(L"dst/ro.txt");
        // A protected target without an age is still unlocked, with its line.
        File(L"src/ancient.txt", "new", 0);
        File(L"dst/ancient.txt", "before 1980", testing::kBefore1980);
        ReadOnly(L"dst/ancient.txt");
        File(L"src/newer.txt", "new", 0);
        File(L"dst/newer.txt", "newer", 10);
        // A name like a copy's temporary file, beside the file it would be for.
        File(L"src/x.txt", "x");
        File(L"src/.x.txt.zunda-tmp", "not a temporary file");
        File(L"src/sub/one.txt", "1");
        File(L"src/sub/two.txt", "2");
        // What a mirror removes: files, a protected one, whole directories.
        for (int i = 0; i < 40; ++i) File(L"dst/gone" + std::to_wstring(i) + L".txt", "extra in the target");
        File(L"dst/gone-ro.txt", "extra and read-only");
        ReadOnly(L"dst/gone-ro.txt");
        File(L"dst/sub/gone.txt", "extra below");
        for (int i = 0; i < 5; ++i) File(L"dst/dir" + std::to_wstring(i) + L"/in.txt", "a directory the source lacks");
        // New directories two levels deep, copied ahead a directory at a time.
        for (const wchar_t* dir : {L"new/a", L"new/b", L"new/c", L"new/c/deep"}) {
            for (int i = 0; i < 6; ++i) {
                File(std::wstring(L"src/") + dir + L"/n" + std::to_wstring(i) + L".txt",
                     std::string(static_cast<std::size_t>(i) * 300 + 1, 'n'));
            }
        }
        // More new directories than go ahead at once, each with new ones
        // below it: those further on are given back and made again.
        for (int d = 10; d < 22; ++d) {
            const std::wstring dir = L"src/wide/w" + std::to_wstring(d);
            File(dir + L"/top.txt", std::to_string(d));
            for (int s = 0; s < 3; ++s)
                for (int i = 0; i < 3; ++i)
                    File(dir + L"/s" + std::to_wstring(s) + L"/x" + std::to_wstring(i) + L".txt", std::string(50, 'w'));
        }
        File(L"src/new/b/n-big.bin", std::string((3u << 20) / 2, 'g'));
        File(L"src/new/b/n-bad.txt", "unreadable when armed");
        File(L"src/new/b/n-nowrite.txt", "unwritable when armed");
    }

    Result Run(const std::wstring& options, bool concurrent, bool vanishing, Faults faults) {
        Fresh();
        MakeTree();
        AheadPlatform os;
        os.concurrent = concurrent;
        os.vanishing = vanishing;
        // A fault ends the copies ahead for the rest of the pass.
        if (faults == Faults::Top) {
            os.unreadable = {L"f140.txt"};
            os.unwritable = {L"f145.txt"};
            os.unremovable = {L"gone7.txt", L"dir3"};
        } else if (faults == Faults::Later) {
            os.unreadable = {L"n-bad.txt"};
            os.unwritable = {L"n-nowrite.txt"};
        }
        os.sameDirectoryOnly = faults == Faults::SameDirectoryOnly;
        if (faults == Faults::OutOfMemoryTop) os.outOfMemoryAhead = {L"f140.txt"};
        if (faults == Faults::OutOfMemoryLater) os.outOfMemoryAhead = {L"n3.txt"};
        RunState state(os);
        ParseJobOptions(options, state.settings);
        state.PromptAnswer = L"Y";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
        // A copy ahead starts with its file that vanishes with the run;
        // without one it goes back to the walk before the source is opened.
        if (concurrent) {
            EXPECT_GT(os.tempsOffMain.load(), 0) << "no copy was tried ahead";
            EXPECT_EQ(os.opensOffMain.load() > 0, os.vanishingMade.load() > 0);
            if (vanishing) {
                if (kVanishingFiles) {
                    EXPECT_GT(os.opensOffMain.load(), 0) << "no copy ran ahead";
                    // new/a goes ahead before any fault is met.
                    if ((faults == Faults::None || faults == Faults::Later) && options == std::wstring(L"/us")) {
                        EXPECT_GT(os.placedElsewhere.load(), 0) << "no directory was copied ahead";
                    }
                    if (faults == Faults::None && options == std::wstring(L"/us")) {
                        const auto in = os.PlacedElsewhereIn();
                        EXPECT_TRUE(in.count(L"deep") && in.count(L"s2")) << "no deeper directory was copied ahead";
                    }
                    if (faults == Faults::OutOfMemoryTop || faults == Faults::OutOfMemoryLater) {
                        EXPECT_GT(os.outOfMemoryMet.load(), 0) << "no worker ran out of memory";
                    }
                    // A failure ahead ends the work ahead in the directories after it too.
                    if (faults == Faults::Later) {
                        const auto in = os.PlacedElsewhereIn();
                        EXPECT_FALSE(in.count(L"c") || in.count(L"deep"));
                    }
                }
            } else {
                EXPECT_EQ(os.vanishingMade.load(), 0);
            }
            EXPECT_EQ(os.removalsOffMain.load() > 0, options == std::wstring(L"/msz")) << "removals ran ahead";
        } else {
            EXPECT_EQ(os.tempsOffMain.load(), 0);
            EXPECT_EQ(os.opensOffMain.load(), 0);
            EXPECT_EQ(os.removalsOffMain.load(), 0);
        }
        Result result{os.out, {}, state.totals};
        for (const auto& name : Tree(L"dst")) {
            const auto content = Content(L"dst/" + name);
            result.tree.push_back(fs::path(name).string() + " " + (content ? *content : "(dir)") +
                                  (IsReadOnly(L"dst/" + name) ? " r" : ""));
        }
        return result;
    }
};

TEST_F(CopyAheadTest, SameTextAndTreeAsOneFileAtATime) {
    for (const wchar_t* options : {L"/us", L"/msz"}) {
        for (const Faults faults : {Faults::None, Faults::Top, Faults::Later, Faults::SameDirectoryOnly,
                                    Faults::OutOfMemoryTop, Faults::OutOfMemoryLater}) {
            const Result alone = Run(options, false, false, faults);
            // Without vanishing files the copies go back to the walk's order.
            for (const bool vanishing : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "options " << options << (vanishing ? " vanishing" : " lasting")
                                                  << " faults " << static_cast<int>(faults));
                const Result ahead = Run(options, true, vanishing, faults);
                EXPECT_EQ(ahead.out, alone.out);
                EXPECT_EQ(ahead.tree, alone.tree);
                EXPECT_EQ(ahead.totals.FilesTransferred, alone.totals.FilesTransferred);
                EXPECT_EQ(ahead.totals.BytesTransferred, alone.totals.BytesTransferred);
                EXPECT_EQ(ahead.totals.ErrorCount, alone.totals.ErrorCount);
                const bool mirror = options == std::wstring(L"/msz");
                const int errors = faults == Faults::Top ? (mirror ? 4 : 2) : faults == Faults::Later ? 2 : 0;
                EXPECT_EQ(ahead.totals.ErrorCount, errors);
            }
        }
    }
}

// The walk itself runs out of memory at a file it copies in order, with
// copies of later files made ahead: the run ends there with its word and
// status 2, and the target holds what the run one file at a time made up to
// that file, nothing of the later ones.
TEST_F(CopyAheadTest, OutOfMemoryOnTheWalkEndsTheRunThere) {
    std::vector<std::wstring> trees[2];
    for (const bool concurrent : {false, true}) {
        SCOPED_TRACE(concurrent ? "ahead" : "alone");
        Fresh();
        MakeTree();
        AheadPlatform os;
        os.concurrent = concurrent;
        os.outOfMemoryOnWalk = L"m-big.bin";
        const std::wstring options = std::wstring(1, os.Style().optionMarker) + L"us";
        os.argv = {L"zunda", JoinPath(P(L"src"), L"*.*", os.Style()), P(L"dst"), options};
        EXPECT_EQ(ProgramEntry(os), 2);
        EXPECT_EQ(os.diagnostics, L"Out of memory: the run ends here\n");
        for (const auto& name : Tree(L"dst")) {
            const auto content = Content(L"dst/" + name);
            // Enough of each file to tell the old content from the new.
            trees[concurrent].push_back(name + L" " +
                                        (content ? fs::path(content->substr(0, 12)).wstring() : L"(dir)"));
        }
        if (concurrent && kVanishingFiles) {
            EXPECT_GT(os.opensOffMain.load(), 0) << "no copy ran ahead";
        }
    }
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_NE(std::find(trees[0].begin(), trees[0].end(), L"old.txt old"), trees[0].end());
}

// A directory's lone selected file would be waited for as soon as it was
// handed over: the walk copies it itself. Two go ahead.
TEST_F(CopyAheadTest, LoneFileCopiedByTheWalk) {
    for (const int files : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << files << " files");
        Fresh();
        for (int i = 0; i < files; ++i) {
            File(L"src/one/f" + std::to_wstring(i), "new", 0);
            File(L"src/one/same" + std::to_wstring(i), "same", -10);
            File(L"dst/one/same" + std::to_wstring(i), "same", -10);
        }
        AheadPlatform platform;
        RunState state(platform);
        ParseJobOptions(L"/us", state.settings);
        state.PromptAnswer = L"Y";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
        EXPECT_EQ(state.totals.FilesTransferred, files);
        EXPECT_EQ(platform.tempsOffMain.load() > 0, files > 1);
    }
}

// A quit at an error prompt while later directories' copies are made ahead:
// the run leaves the tree and text of the run that works one file at a
// time, and nothing of those copies, seen or left.
TEST_F(CopyAheadTest, QuitAtAnErrorPromptLeavesNothingAhead) {
    std::vector<std::wstring> trees[2];
    std::wstring texts[2];
    for (const bool concurrent : {false, true}) {
        SCOPED_TRACE(concurrent ? "ahead" : "alone");
        Fresh();
        for (const wchar_t* dir : {L"a", L"b", L"c", L"d"})
            for (int i = 0; i < 5; ++i)
                File(std::wstring(L"src/q/") + dir + L"/" + dir + std::to_wstring(i) + L".txt", "content");
        AheadPlatform platform;
        platform.concurrent = concurrent;
        platform.unmakeable = L"c";
        // The prompt comes once the last directory's copies are under way.
        if (concurrent && kVanishingFiles) platform.madeFirst = L"d4.txt";
        platform.input = {L"Q"};
        RunState state(platform);
        ParseJobOptions(L"/us", state.settings);
        state.PromptAnswer = L"Y";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::QuitAtErrorPrompt);
        if (concurrent && kVanishingFiles) {
            EXPECT_TRUE(platform.MadeOffMain(L"d4.txt"));
        }
        EXPECT_EQ(state.totals.FilesTransferred, 10);
        trees[concurrent] = Tree(L"dst");
        texts[concurrent] = platform.out;
    }
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(trees[0], (std::vector<std::wstring>{L"q/", L"q/a/", L"q/a/a0.txt", L"q/a/a1.txt", L"q/a/a2.txt",
                                                   L"q/a/a3.txt", L"q/a/a4.txt", L"q/b/", L"q/b/b0.txt", L"q/b/b1.txt",
                                                   L"q/b/b2.txt", L"q/b/b3.txt", L"q/b/b4.txt"}));
}

// A target file that another makes or changes after the walk looked at it,
// while its copy is made ahead: the placing meets it and the ages decide
// then, as they would have had the walk found it so. Nothing newer is ever
// replaced unseen.
TEST_F(CopyAheadTest, ATargetChangedAfterItsLookIsLookedAtAgain) {
    Fresh();
    for (int i = 0; i < 8; ++i) {
        const std::wstring name = L"f" + std::to_wstring(i) + L".txt";
        File(L"src/d/" + name, "source", 0);
        File(L"dst/d/" + name, "older", -100);
        File(L"src/d/g" + std::to_wstring(i) + L".txt", "source", 0);
    }
    AheadPlatform os;
    // Older and newer than the source: an older one than the look saw, a
    // newer one, one where the look found none.
    os.changedAhead = {{L"f1.txt", -200}, {L"f2.txt", 100}, {L"g1.txt", -100}, {L"g2.txt", 100}};
    RunState state(os);
    ParseJobOptions(L"/us", state.settings);
    state.PromptAnswer = L"Y";
    EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
    if (!kVanishingFiles) GTEST_SKIP() << "no copy is made ahead without vanishing files";
    for (const wchar_t* name : {L"f1.txt", L"f2.txt", L"g1.txt", L"g2.txt"})
        EXPECT_TRUE(os.MadeOffMain(name)) << "not copied ahead: " << fs::path(name).string();
    EXPECT_NE(os.out.find(Listed(L'}', L"dst/d/f1.txt")), std::wstring::npos);
    EXPECT_EQ(os.out.find(L"f2.txt"), std::wstring::npos);
    EXPECT_NE(os.out.find(Listed(L'}', L"dst/d/g1.txt")), std::wstring::npos);
    EXPECT_EQ(os.out.find(L"g2.txt"), std::wstring::npos);
    EXPECT_NE(os.out.find(Listed(L'+', L"dst/d/g3.txt")), std::wstring::npos);
    EXPECT_EQ(state.totals.FilesTransferred, 14);
    EXPECT_EQ(state.totals.ErrorCount, 0);
    for (const wchar_t* name : {L"f1.txt", L"g1.txt", L"f3.txt", L"g3.txt"})
        EXPECT_EQ(Content(std::wstring(L"dst/d/") + name), std::optional<std::string>("source"));
    for (const wchar_t* name : {L"f2.txt", L"g2.txt"})
        EXPECT_EQ(Content(std::wstring(L"dst/d/") + name), std::optional<std::string>("put there by another"));
}

// A target directory replaced by a link to a folder outside the target: one
// the walk has just made, with a directory job's copies prepared for it, or
// one already there with its look made, or one the walk holds, moved away
// before a mirror's removal in it. The walk enters none but the one it
// holds, where it goes on, says so, and leaves the folder the link leads to
// as it was, as the walk one file at a time does.
TEST_F(CopyAheadTest, ATargetDirectoryReplacedByALinkIsNotEntered) {
    struct Case {
        const char* name;
        const wchar_t* options;
        enum { Made, Entered, Removing } when;
    } cases[] = {
        {"made by the walk", L"/us", Case::Made},
        {"made by the walk, mirror", L"/msz", Case::Made},
        {"already there, mirror", L"/msz", Case::Entered},
        {"held, removing", L"/msz", Case::Removing},
    };
    std::error_code error;
    fs::create_directory_symlink(F(L"src"), F(L"probe"), error);
    if (error) GTEST_SKIP() << "no directory links here";
    fs::remove(F(L"probe"));
    for (const auto& c : cases) {
        Result results[2];
        for (const bool concurrent : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (concurrent ? " ahead" : " alone"));
            Fresh();
            zunda_test::RemoveTree(F(L"elsewhere"));
            File(L"elsewhere/kept.txt", "not the target's");
            File(L"elsewhere/n1.txt", "not the target's either", -100);
            File(L"elsewhere/gone.txt", "not the target's at all");
            for (int i = 0; i < 4; ++i) File(L"src/new/a/n" + std::to_wstring(i) + L".txt", "source", 0);
            File(L"src/new/a/below/b.txt", "below");
            File(L"src/new/z.txt", "after");
            if (c.when != Case::Made) {
                File(L"dst/new/a/n1.txt", "old", -100);
                File(L"dst/new/a/gone.txt", "gone");
            }
            AheadPlatform os;
            os.concurrent = concurrent;
            os.linkTo = P(L"elsewhere");
            os.replaced = P(L"dst/new/a");
            if (c.when == Case::Made) {
                os.replaceMade = L"a";
                if (concurrent && kVanishingFiles) os.madeFirst = L"n0.txt";
            } else if (c.when == Case::Entered) {
                os.replaceOnEntry = P(L"src/new/a");
            } else {
                os.replaceOnRemove = L"gone.txt";
                os.aside = P(L"aside");
                zunda_test::RemoveTree(F(L"aside"));
            }
            RunState state(os);
            ParseJobOptions(c.options, state.settings);
            state.PromptAnswer = L"Y";
            EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
            if (c.when == Case::Made && concurrent && kVanishingFiles) {
                EXPECT_TRUE(os.MadeOffMain(L"n0.txt"));
            }
            if (c.when == Case::Removing && concurrent) {
                EXPECT_GT(os.removalsOffMain.load(), 0);
            }
            const bool refused = c.when != Case::Removing;
            EXPECT_EQ(
                os.out.find(Warning(L"Unable to enter linked directory: " + P(L"dst/new/a"))) != std::wstring::npos,
                refused);
            EXPECT_EQ(state.totals.ErrorCount, refused ? 1 : 0);
            EXPECT_EQ(Tree(L"elsewhere"), (testing::Names{L"gone.txt", L"kept.txt", L"n1.txt"}));
            EXPECT_EQ(Content(L"elsewhere/n1.txt"), std::optional<std::string>("not the target's either"));
            results[concurrent] = Result{os.out, {}, state.totals};
            for (const auto& name : Tree(L"dst")) results[concurrent].tree.push_back(fs::path(name).string());
        }
        EXPECT_EQ(results[1].out, results[0].out) << c.name;
        EXPECT_EQ(results[1].tree, results[0].tree) << c.name;
        EXPECT_EQ(results[1].totals.FilesTransferred, results[0].totals.FilesTransferred) << c.name;
    }
}

// A directory the walk made is not looked into for the files a directory
// job copied, nor, one at a time on a rotating disk, for those the walk
// copies itself: a name that another puts there before the copy's placing
// is met by the placing, and the ages decide then, as if the walk had found
// it.
TEST_F(CopyAheadTest, ANameThatAppearsInANewDirectoryIsLookedAtWhenMet) {
    for (const bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "one at a time" : "ahead");
        Fresh();
        for (int i = 0; i < 4; ++i) File(L"src/new/a/n" + std::to_wstring(i) + L".txt", "source", 0);
        AheadPlatform os;
        // Where the placing cannot refuse a taken name, the walk looks first.
        if (rotating && !os.PlacesWhereFree()) continue;
        os.rotating = rotating;
        // Older than its source, and newer.
        os.appearing = {{L"n1.txt", -100}, {L"n2.txt", 100}};
        // The job looks for its target before the walk makes it.
        if (!rotating) os.madeLater = L"a";
        if (kVanishingFiles && !rotating) os.madeFirst = L"n0.txt";
        RunState state(os);
        ParseJobOptions(L"/us", state.settings);
        state.PromptAnswer = L"Y";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
        if (!kVanishingFiles) GTEST_SKIP() << "no copy is put in place unlooked without vanishing files";
        if (rotating) {
            EXPECT_EQ(os.opensOffMain.load(), 0) << "a copy ran ahead on a rotating disk";
        } else {
            EXPECT_GT(os.placedElsewhere.load(), 0) << "no directory was copied ahead";
        }
        auto line = [this](wchar_t sign, const wchar_t* name) {
            return L"\r  " + std::wstring(1, sign) + P(std::wstring(L"dst/new/a/") + name);
        };
        EXPECT_NE(os.out.find(line(L'+', L"n0.txt")), std::wstring::npos);
        EXPECT_NE(os.out.find(line(L'}', L"n1.txt")), std::wstring::npos);
        EXPECT_EQ(os.out.find(L"n2.txt"), std::wstring::npos);
        EXPECT_NE(os.out.find(line(L'+', L"n3.txt")), std::wstring::npos);
        EXPECT_EQ(state.totals.FilesTransferred, 3);
        EXPECT_EQ(state.totals.ErrorCount, 0);
        EXPECT_EQ(Content(L"dst/new/a/n1.txt"), std::optional<std::string>("source"));
        EXPECT_EQ(Content(L"dst/new/a/n2.txt"), std::optional<std::string>("put there by another"));
        EXPECT_EQ(Tree(L"dst"), (testing::Names{L"new/", L"new/a/", L"new/a/n0.txt", L"new/a/n1.txt", L"new/a/n2.txt",
                                                L"new/a/n3.txt"}));
    }
}

// Something other than a file put at the name at the last moment in a
// directory the walk made: a directory, a link to a file outside the
// target, a link to nothing. The run says and does what it does where the
// walk finds that entry standing when it looks, and nothing outside the
// target changes.
TEST_F(CopyAheadTest, AnotherKindOfEntryThatAppearsInANewDirectoryIsMetAsIfFound) {
    std::error_code error;
    fs::create_symlink(F(L"src"), F(L"probe"), error);
    if (error) GTEST_SKIP() << "no links here";
    fs::remove(F(L"probe"));
    if (!kVanishingFiles) GTEST_SKIP() << "no copy is put in place unlooked without vanishing files";
    const fs::path outside = F(L"outside");
    const struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"a directory", [](const fs::path& at) { fs::create_directories(at / "in"); }},
        {"a link to an older file outside", [&](const fs::path& at) { fs::create_symlink(outside / "older.txt", at); }},
        {"a link to a newer file outside", [&](const fs::path& at) { fs::create_symlink(outside / "newer.txt", at); }},
        {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(outside / "none.txt", at); }},
    };
    struct Result {
        std::wstring lines;
        RunTotals totals;
        testing::Names tree, outside;
    };
    enum class Mode { Found, Ahead, OneAtATime };
    const auto run = [&](const Kind& kind, Mode mode) {
        Fresh();
        zunda_test::RemoveTree(outside);
        File(L"outside/older.txt", "outside, older", -100);
        File(L"outside/newer.txt", "outside, newer", 100);
        for (int i = 0; i < 3; ++i) File(L"src/new/a/n" + std::to_wstring(i) + L".txt", "source", 0);
        AheadPlatform os;
        if (mode == Mode::Found) {
            Dir(L"dst/new/a");
            kind.make(F(L"dst/new/a/n1.txt"));
        } else {
            os.appearingOther = {{L"n1.txt", kind.make}};
        }
        os.rotating = mode == Mode::OneAtATime;
        // The job looks for its target before the walk makes it.
        if (mode == Mode::Ahead) {
            os.madeFirst = L"n0.txt";
            os.madeLater = L"a";
        }
        RunState state(os);
        ParseJobOptions(L"/us", state.settings);
        state.PromptAnswer = L"Y";
        EXPECT_EQ(DirectoryPass(state.Pass(), L"*.*", P(L"src"), P(L"dst")), Flow::Continue);
        EXPECT_TRUE(os.appearingOther.empty()) << "no copy was put in place unlooked";
        // The lines of the files, from the first of them.
        const std::size_t first = os.out.find(L"\r  +" + P(L"dst/new/a/n0.txt"));
        EXPECT_NE(first, std::wstring::npos) << os.out;
        Result result{first == std::wstring::npos ? os.out : os.out.substr(first), state.totals, Tree(L"dst"),
                      Tree(L"outside")};
        EXPECT_EQ(Content(L"outside/older.txt"), std::optional<std::string>("outside, older"));
        EXPECT_EQ(Content(L"outside/newer.txt"), std::optional<std::string>("outside, newer"));
        EXPECT_FALSE(fs::exists(outside / "none.txt"));
        return result;
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Result found = run(kind, Mode::Found);
        for (const Mode mode : {Mode::Ahead, Mode::OneAtATime}) {
            SCOPED_TRACE(mode == Mode::Ahead ? "copied ahead" : "one at a time");
            AheadPlatform probe;
            if (mode == Mode::OneAtATime && !probe.PlacesWhereFree()) continue;
            const Result met = run(kind, mode);
            EXPECT_EQ(met.lines, found.lines);
            EXPECT_EQ(met.tree, found.tree);
            EXPECT_EQ(met.totals.FilesTransferred, found.totals.FilesTransferred);
            EXPECT_EQ(met.totals.ErrorCount, found.totals.ErrorCount);
            EXPECT_EQ(met.outside, found.outside);
        }
    }
}

}  // namespace
}  // namespace zunda

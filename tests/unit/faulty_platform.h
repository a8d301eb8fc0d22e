// The unit tests' one fault platform: the real file system underneath, the
// console and the clock recorded (RecordingPlatform), listings in name order,
// and the faults a test arms, each for the path it names. Every call reaches
// the real platform, its directory handles, kernel copies and read-ahead
// included; where a fault sits in a call that a fast path would go around,
// the override below says so and sends the copy the slow way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "recording_platform.h"
#include "sync/directory_search.h"

namespace zunda::testing {

inline bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

inline std::wstring LastName(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"/\\");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

class FaultyPlatform : public RecordingPlatform {
public:
    // Faults, none by default. Source faults are keyed by the source's path,
    // target faults by the target whose temporary copy is written, the rest
    // by the path the call is given.
    struct Faults {
        // Listings.
        std::map<std::wstring, std::size_t> unlistable;            // fails after that many entries
        std::map<std::wstring, std::vector<std::wstring>> ghosts;  // names listed that are not on disk
        // Sources.
        std::set<std::wstring> failOpenForRead;
        std::set<std::wstring> goneAtOpen;         // removed just before it is opened
        std::map<std::wstring, int> readsAllowed;  // reads that succeed before every later one fails
        // Targets.
        std::set<std::wstring> failCreateTemp;
        std::set<std::wstring> failWrite;   // nothing is written
        std::set<std::wstring> noSpace;     // half of the first write lands, then it fails
        std::set<std::wstring> shortWrite;  // one byte less, no failure said
        std::set<std::wstring> failSetTime;
        std::set<std::wstring> timeNeverHolds;  // ConfirmTime fails
        std::set<std::wstring> failCopyAttributes;
        std::set<std::wstring> failCloseTemp;
        std::set<std::wstring> failPutInPlace;
        // Changes to the tree.
        std::set<std::wstring> failArchive;
        std::set<std::wstring> failMoveFrom;
        std::set<std::wstring> failMakeDirectory;
        std::set<std::wstring> madeByAnother;  // made just before the call, which then finds it taken
        std::set<std::wstring> failRemoveEntry;
        bool refuseTrash = false;  // every deletion into the trash fails
        std::set<std::wstring> goneAtOpenDirectory;  // a source directory renamed away just before it is opened
    } faults;
    // Only a test that points HOME and XDG_DATA_HOME at its own tree may use
    // the trash.
    bool allowTrash = false;

    // What the copy did, in order: "SetTime", "CopyAttributes", "PutInPlace",
    // "ConfirmTime".
    std::vector<std::wstring> calls;
    // Where the last temporary file was made ("" when none was), the name it
    // had when it was put in place, and its attributes when it was made with
    // a name.
    std::wstring tempDir;
    std::wstring tempName;
    std::uint32_t tempAttributesAtCreate = 0;
    // Every path handed to RemoveEntry.
    std::vector<std::wstring> removals;
    // The rules the last read-ahead was started by, and every directory
    // opened with that read-ahead.
    WalkRules prefetchRules;
    std::vector<std::wstring> openedAhead;
    // Listings by Search, by directory.
    std::map<std::wstring, int> searched;

    // Faults and records back to none, for the next case of a table.
    void Clear() {
        faults = Faults{};
        out.clear();
        coloured.clear();
        pauses.clear();
        input.clear();
        calls.clear();
        tempDir.clear();
        tempName.clear();
        removals.clear();
        openedAhead.clear();
        searched.clear();
    }

    // A dot name is hidden on both platforms, as it is on POSIX.
    std::unique_ptr<DirSearch> Search(const std::wstring& d, const std::wstring& m) override {
        ++searched[d];
        return Listed(d, [&] { return inner_.Search(d, m); });
    }
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        return Listed(d.Path(), [&] { return inner_.SearchIn(d, m); });
    }
    template <typename InnerSearch>
    std::unique_ptr<DirSearch> Listed(const std::wstring& d, InnerSearch search) {
        std::vector<DirEntry> entries;
        auto inner = search();
        DirEntry entry;
        while (inner->Next(entry)) {
            if (entry.name[0] == L'.' && !IsDotName(entry.name)) entry.attributes |= AttrHidden;
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        const auto unlistable = faults.unlistable.find(d);
        if (unlistable != faults.unlistable.end()) {
            entries.resize(std::min(entries.size(), unlistable->second));
            return std::make_unique<ListedSearch>(std::move(entries), Error::Other);
        }
        const auto ghosts = faults.ghosts.find(d);
        if (ghosts != faults.ghosts.end()) {
            for (const std::wstring& name : ghosts->second) entries.push_back(DirEntry{name, AttrArchive});
        }
        return std::make_unique<ListedSearch>(std::move(entries), inner->Failure());
    }
    std::unique_ptr<Prefetch> StartPrefetch(const std::wstring& s, const std::wstring& t, const WalkRules& r) override {
        prefetchRules = r;
        auto started = inner_.StartPrefetch(s, t, r);
        prefetch_ = started.get();
        return started;
    }
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& d, Prefetch* a) override {
        Opening(d, a);
        return inner_.OpenDirectory(d, a);
    }
    std::unique_ptr<DirectoryHandle> OpenDirectoryIn(DirectoryHandle& p, const std::wstring& n, const std::wstring& d,
                                                     Prefetch* a) override {
        Opening(d, a);
        return inner_.OpenDirectoryIn(p, n, d, a);
    }
    void Opening(const std::wstring& d, Prefetch* a) {
        if (a != nullptr && a == prefetch_) openedAhead.push_back(d);
        if (faults.goneAtOpenDirectory.erase(d) == 0) return;
        const std::filesystem::path path(d);
        std::filesystem::rename(path, path.parent_path() / L"moved-away");
    }
    Error GetAttributes(const std::wstring& p, std::uint32_t& a) override {
        const Error error = inner_.GetAttributes(p, a);
        if (error == Error::None && LastName(p)[0] == L'.') a |= AttrHidden;
        return error;
    }
    Error GetAttributesIn(TargetDirectory& d, const std::wstring& n, std::uint32_t& a) override {
        const Error error = inner_.GetAttributesIn(d, n, a);
        if (error == Error::None && n[0] == L'.') a |= AttrHidden;
        return error;
    }

    Error OpenForRead(const std::wstring& p, FileHandle& f, SourceInfo& i) override {
        if (faults.goneAtOpen.count(p)) std::filesystem::remove(std::filesystem::path(p));
        if (faults.failOpenForRead.count(p)) return Error::AccessDenied;
        const Error opened = inner_.OpenForRead(p, f, i);
        if (opened == Error::None) Opened(f, p);
        return opened;
    }
    Error CreateTempFile(TargetDirectory& d, const std::wstring& n, bool u, TempFile& t) override {
        const std::wstring target = Join(d, n);
        if (faults.failCreateTemp.count(target)) return Error::AccessDenied;
        const Error made = inner_.CreateTempFile(d, n, u, t);
        if (made == Error::None) {
            Opened(t.file, target);
            tempDir = d.Path();
            if (!t.name.empty()) inner_.GetAttributes(Join(d, t.name), tempAttributesAtCreate);
        }
        return made;
    }
    Error Read(FileHandle f, void* b, std::size_t s, std::size_t& g) override {
        if (!ReadAllowed(f)) {
            g = 0;
            return Error::Other;
        }
        return inner_.Read(f, b, s, g);
    }
    Error Write(FileHandle f, const void* b, std::size_t s, std::size_t& w) override {
        const std::wstring& target = PathOf(f);
        if (faults.failWrite.count(target)) {
            w = 0;
            return Error::AccessDenied;
        }
        if (faults.noSpace.count(target)) {
            inner_.Write(f, b, s / 2, w);
            return Error::WriteFailed;
        }
        if (faults.shortWrite.count(target) && s > 0) return inner_.Write(f, b, s - 1, w);
        return inner_.Write(f, b, s, w);
    }
    // A kernel copy counts as a read; one the source may no longer make, and
    // any write fault, which needs Write itself, send the copy the slow way.
    Error CopyChunk(FileHandle in, const SourceInfo& i, FileHandle out, std::size_t s, std::size_t& c) override {
        const std::wstring& target = PathOf(out);
        const bool writeFault =
            faults.failWrite.count(target) || faults.noSpace.count(target) || faults.shortWrite.count(target);
        const auto allowed = faults.readsAllowed.find(PathOf(in));
        const bool counted = allowed != faults.readsAllowed.end();
        if (writeFault || (counted && allowed->second <= 0)) {
            c = 0;
            return Error::Unsupported;
        }
        const Error result = inner_.CopyChunk(in, i, out, s, c);
        if (counted && result == Error::None) --allowed->second;
        return result;
    }
    Error SetTime(FileHandle f, FileTime t) override {
        calls.push_back(L"SetTime");
        return faults.failSetTime.count(PathOf(f)) ? Error::AccessDenied : inner_.SetTime(f, t);
    }
    Error ConfirmTime(TargetDirectory& d, const std::wstring& n, FileTime t, bool set) override {
        calls.push_back(L"ConfirmTime");
        return faults.timeNeverHolds.count(Join(d, n)) ? Error::Unsupported : inner_.ConfirmTime(d, n, t, set);
    }
    Error ConfirmTimeOf(FileHandle f, FileTime t) override {
        return faults.timeNeverHolds.count(PathOf(f)) ? Error::Unsupported : inner_.ConfirmTimeOf(f, t);
    }
    Error CopyAttributes(const SourceInfo& s, FileHandle tf) override {
        calls.push_back(L"CopyAttributes");
        return faults.failCopyAttributes.count(PathOf(tf)) ? Error::AccessDenied : inner_.CopyAttributes(s, tf);
    }
    Error Close(FileHandle f) override {
        paths_.erase(f);
        return inner_.Close(f);
    }
    // The close of the copy is part of putting it in place: failCloseTemp
    // makes that report lost data.
    Error PutInPlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        calls.push_back(L"PutInPlace");
        const std::wstring target = PathOf(t.file);
        paths_.erase(t.file);
        if (faults.failPutInPlace.count(target) || faults.failCloseTemp.count(target)) {
            inner_.DiscardTempFile(d, t);
            return faults.failCloseTemp.count(target) ? Error::WriteFailed : Error::AccessDenied;
        }
        const Error put = inner_.PutInPlace(d, t, n);
        tempName = t.name;
        return put;
    }
    Error CheckWritten(TempFile& t) override {
        return faults.failCloseTemp.count(PathOf(t.file)) ? Error::WriteFailed : inner_.CheckWritten(t);
    }
    Error PutInFreePlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        const std::wstring target = PathOf(t.file);
        if (faults.failPutInPlace.count(target) || faults.failCloseTemp.count(target)) return PutInPlace(d, t, n);
        const FileHandle file = t.file;
        const Error put = inner_.PutInFreePlace(d, t, n);
        if (put == Error::Exists || put == Error::Unsupported) return put;
        calls.push_back(L"PutInPlace");
        paths_.erase(file);
        tempName = t.name;
        return put;
    }
    void DiscardTempFile(TargetDirectory& d, TempFile& t) override {
        paths_.erase(t.file);
        inner_.DiscardTempFile(d, t);
    }
    Error SetArchiveOnly(TargetDirectory& d, const std::wstring& n) override {
        return faults.failArchive.count(Join(d, n)) ? Error::AccessDenied : inner_.SetArchiveOnly(d, n);
    }
    Error MakeSubdirectory(TargetDirectory& d, const std::wstring& n) override {
        if (faults.madeByAnother.count(Join(d, n)) && inner_.MakeSubdirectory(d, n) == Error::None)
            return Error::Exists;
        return faults.failMakeDirectory.count(Join(d, n)) ? Error::AccessDenied : inner_.MakeSubdirectory(d, n);
    }
    Error MoveEntry(TargetDirectory& f, const std::wstring& n, TargetDirectory& t, const std::wstring& tn) override {
        return faults.failMoveFrom.count(Join(f, n)) ? Error::AccessDenied : inner_.MoveEntry(f, n, t, tn);
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        const std::wstring path = Join(d, n);
        removals.push_back(path);
        if (r == Removal::ToTrash && faults.refuseTrash) return Error::AccessDenied;
        if (r == Removal::ToTrash && !allowTrash) {
            ADD_FAILURE() << "deletion into the real trash";
            return Error::AccessDenied;
        }
        return faults.failRemoveEntry.count(path) ? Error::AccessDenied : inner_.RemoveEntry(d, n, r);
    }
    // Records ahead go only into a trash the test may use; a removal that
    // fails leaves its record unused.
    std::unique_ptr<PreparedRemoval> PrepareRemoval(TargetDirectory& d, const std::wstring& n, Removal r) override {
        if (r == Removal::ToTrash && (faults.refuseTrash || !allowTrash)) return nullptr;
        return inner_.PrepareRemoval(d, n, r);
    }

private:
    std::wstring Join(TargetDirectory& d, const std::wstring& n) const { return JoinPath(d.Path(), n, Style()); }
    FileHandle Opened(FileHandle h, const std::wstring& path) {
        if (h != kNoFile) paths_[h] = path;
        return h;
    }
    const std::wstring& PathOf(FileHandle f) { return paths_[f]; }
    bool ReadAllowed(FileHandle f) {
        const auto allowed = faults.readsAllowed.find(PathOf(f));
        if (allowed == faults.readsAllowed.end()) return true;
        return allowed->second-- > 0;
    }

    // Each open file with the path it was opened for; a temporary file with
    // the target it was made for.
    std::map<FileHandle, std::wstring> paths_;
    Prefetch* prefetch_ = nullptr;
};

}  // namespace zunda::testing

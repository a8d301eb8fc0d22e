// A private tree per test for the passes and the file operations, and a
// platform that fails on purpose: the real file system underneath, with the
// one call a test names made to fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/job_options.h"
#include "app/run_state.h"
#include "recording_platform.h"
#include "sync/directory_pass.h"

namespace zunda::testing {

namespace fs = std::filesystem;

// Entries of a tree as Tree() gives them.
using Names = std::vector<std::wstring>;

inline bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

inline std::wstring LastName(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"/\\");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

// Listings in name order, so that the tests can expect exact console text
// (the passes take entries in the order the platform gives them). A dot name
// is hidden on both platforms, as it is on POSIX.
class SortedSearch : public DirSearch {
public:
    explicit SortedSearch(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
    bool Next(DirEntry& entry) override {
        if (next_ == entries_.size()) return false;
        entry = entries_[next_++];
        return true;
    }

private:
    std::vector<DirEntry> entries_;
    std::size_t next_ = 0;
};

class FaultyPlatform : public RecordingPlatform {
public:
    // Faults; none by default.
    struct Faults {
        int readsAllowed = -1;  // Read calls that succeed before every later one fails
        bool failOpenForRead = false;
        bool failCreateTemp = false;
        bool failWrite = false;
        bool shortWrite = false;  // writes one byte less than asked and says so
        bool failSetTime = false;
        bool timeNeverHolds = false;  // ConfirmTime fails
        bool failCopyAttributes = false;
        bool failCloseTemp = false;
        bool failPutInPlace = false;
        std::set<std::wstring> failMoveFrom;
        std::set<std::wstring> failMakeDirectory;
        std::set<std::wstring> failRemoveEntry;
    } faults;
    // Only a test that points HOME and XDG_DATA_HOME at its own tree may use
    // the trash.
    bool allowTrash = false;

    // What the copy did, in order: "SetTime", "CopyAttributes", "ConfirmTime",
    // "PutInPlace".
    std::vector<std::wstring> calls;
    std::wstring tempPath;
    std::uint32_t tempAttributesAtCreate = 0;
    std::vector<std::wstring> removals;

    std::unique_ptr<DirSearch> Search(const std::wstring& d, const std::wstring& m) override {
        std::vector<DirEntry> entries;
        auto inner = inner_.Search(d, m);
        DirEntry entry;
        while (inner->Next(entry)) {
            if (entry.name[0] == L'.' && !IsDotName(entry.name)) entry.attributes |= AttrHidden;
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        return std::make_unique<SortedSearch>(std::move(entries));
    }
    bool GetAttributes(const std::wstring& p, std::uint32_t& a, PathError& e) override {
        if (!inner_.GetAttributes(p, a, e)) return false;
        if (LastName(p)[0] == L'.') a |= AttrHidden;
        return true;
    }

    FileHandle OpenForRead(const std::wstring& p, SourceInfo& i) override {
        return faults.failOpenForRead ? kNoFile : inner_.OpenForRead(p, i);
    }
    FileHandle CreateTempBeside(const std::wstring& t, std::wstring& tp) override {
        if (faults.failCreateTemp) return kNoFile;
        temp_ = inner_.CreateTempBeside(t, tp);
        if (temp_ != kNoFile) {
            tempPath = tp;
            PathError error;
            inner_.GetAttributes(tp, tempAttributesAtCreate, error);
        }
        return temp_;
    }
    bool Read(FileHandle f, void* b, std::size_t s, std::size_t& g) override {
        if (faults.readsAllowed == 0) {
            g = 0;
            return false;
        }
        if (faults.readsAllowed > 0) --faults.readsAllowed;
        return inner_.Read(f, b, s, g);
    }
    bool Write(FileHandle f, const void* b, std::size_t s, std::size_t& w) override {
        if (faults.failWrite) {
            w = 0;
            return false;
        }
        if (faults.shortWrite && s > 0) return inner_.Write(f, b, s - 1, w);
        return inner_.Write(f, b, s, w);
    }
    bool SetTime(FileHandle f, FileTime t) override {
        calls.push_back(L"SetTime");
        return !faults.failSetTime && inner_.SetTime(f, t);
    }
    bool ConfirmTime(const std::wstring& p, FileTime t, bool set) override {
        calls.push_back(L"ConfirmTime");
        return !faults.timeNeverHolds && inner_.ConfirmTime(p, t, set);
    }
    bool CopyAttributes(const std::wstring& s, FileHandle sf, FileHandle tf, const std::wstring& tp) override {
        calls.push_back(L"CopyAttributes");
        return !faults.failCopyAttributes && inner_.CopyAttributes(s, sf, tf, tp);
    }
    bool Close(FileHandle f) override {
        const bool closed = inner_.Close(f);
        return closed && !(faults.failCloseTemp && f == temp_);
    }
    bool PutInPlace(const std::wstring& f, const std::wstring& t) override {
        calls.push_back(L"PutInPlace");
        return !faults.failPutInPlace && inner_.PutInPlace(f, t);
    }
    bool MakeDirectory(const std::wstring& p) override {
        return faults.failMakeDirectory.count(p) == 0 && inner_.MakeDirectory(p);
    }
    bool MoveEntry(const std::wstring& f, const std::wstring& t) override {
        return faults.failMoveFrom.count(f) == 0 && inner_.MoveEntry(f, t);
    }
    bool RemoveEntry(const std::wstring& p, Removal r) override {
        removals.push_back(p);
        if (r == Removal::ToTrash && !allowTrash) {
            ADD_FAILURE() << "deletion into the real trash";
            return false;
        }
        return faults.failRemoveEntry.count(p) == 0 && inner_.RemoveEntry(p, r);
    }

private:
    FileHandle temp_ = kNoFile;
};

// 2023-03-15 10:00:00 UTC: times of a test are seconds from here. Zones move
// by whole minutes, so an even second here is an even second in local time.
constexpr std::int64_t kBaseSeconds = 1678874400;
// 1975-01-01 00:00:00 UTC, as an age: no file age.
constexpr std::int64_t kBefore1980 = 157766400 - kBaseSeconds;

inline fs::file_time_type FileTimeAt(std::int64_t at) {
    using namespace std::chrono;
    // The file clock is the system clock moved by a whole number of seconds.
    const auto offset =
        round<seconds>(duration_cast<microseconds>(fs::file_time_type::clock::now().time_since_epoch()) -
                       duration_cast<microseconds>(system_clock::now().time_since_epoch()));
    return fs::file_time_type(duration_cast<fs::file_time_type::duration>(seconds(at) + offset));
}

// A file's age as the old-version names write it, from the C library's own
// local time.
inline std::wstring LocalStamp(std::int64_t seconds, bool dateOnly) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm local = *std::localtime(&t);
    char text[32];
    std::strftime(text, sizeof text, dateOnly ? "%Y-%m-%d" : "%Y-%m-%d_%H-%M-%S", &local);
    std::wstring stamp(text, text + std::char_traits<char>::length(text));
    if (!dateOnly && (local.tm_sec % 2) != 0) stamp.back() = static_cast<wchar_t>(stamp.back() - 1);
    return stamp;
}

class SyncTree : public ::testing::Test {
protected:
    FaultyPlatform os;
    RunState run{os};
    wchar_t sep = os.Style().separator;

    void SetUp() override {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("zunda-sync-" + std::to_string(random()));
            if (fs::create_directory(candidate)) root_ = candidate.wstring();
        }
        ASSERT_FALSE(root_.empty());
        while (root_.size() > 3 && (root_.back() == L'\\' || root_.back() == L'/')) root_.pop_back();
        Dir(L"src");
        Dir(L"dst");
        run.PromptAnswer = L"Y";
        run.context.RunDate = L"2024-06-10";
        run.context.RunDateTime = L"2024-06-10_08-30-15";
    }
    void TearDown() override { RemoveAll(root_); }

    // A new, empty src and dst for the next case of a table, and nothing
    // recorded or armed.
    void Fresh() {
        RemoveAll(P(L"src"));
        RemoveAll(P(L"dst"));
        Dir(L"src");
        Dir(L"dst");
        run.totals = RunTotals{};
        run.PromptAnswer = L"Y";
        os.faults = FaultyPlatform::Faults{};
        os.out.clear();
        os.coloured.clear();
        os.pauses.clear();
        os.input.clear();
        os.calls.clear();
        os.tempPath.clear();
        os.removals.clear();
    }

    // The path of a name below the tree, "/" in rel turned into the separator.
    std::wstring P(std::wstring rel) const {
        std::replace(rel.begin(), rel.end(), L'/', sep);
        return rel.empty() ? root_ : root_ + sep + rel;
    }
    fs::path F(const std::wstring& rel) const { return fs::path(P(rel)); }

    void Dir(const std::wstring& rel) { fs::create_directories(F(rel)); }
    void File(const std::wstring& rel, const std::string& content, std::int64_t age = 0) {
        fs::create_directories(F(rel).parent_path());
        std::ofstream(F(rel), std::ios::binary) << content;
        Age(rel, age);
    }
    void Age(const std::wstring& rel, std::int64_t age) { fs::last_write_time(F(rel), FileTimeAt(kBaseSeconds + age)); }
    fs::file_time_type Time(const std::wstring& rel) const { return fs::last_write_time(F(rel)); }
    void ReadOnly(const std::wstring& rel) {
        fs::permissions(F(rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    bool IsReadOnly(const std::wstring& rel) const {
        return (fs::status(F(rel)).permissions() & fs::perms::owner_write) == fs::perms::none;
    }

    std::optional<std::string> Content(const std::wstring& rel) const {
        std::ifstream in(F(rel), std::ios::binary);
        if (!in || fs::is_directory(F(rel))) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every entry below rel, "/"-separated, directories with a trailing "/".
    std::vector<std::wstring> Tree(const std::wstring& rel) const {
        std::vector<std::wstring> names;
        const fs::path top = F(rel);
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            std::wstring name = it->path().lexically_relative(top).generic_wstring();
            if (it->is_directory() && !it->is_symlink()) name += L"/";
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void Options(const std::wstring& codes) { ParseJobOptions(codes, run.settings); }
    Flow Pass(const std::wstring& mask = L"*.*") { return DirectoryPass(run.Pass(), mask, P(L"src"), P(L"dst")); }

    static std::wstring Line(const std::wstring& text) { return text + L"\r\n"; }
    static std::wstring Warning(const std::wstring& text) { return L"\r\n** WARNING ** " + text + L"\r\n"; }
    // The listing line of a file below the tree: "+", "}", "{", "=" and the path.
    std::wstring Listed(wchar_t sign, const std::wstring& rel) const {
        return Line(L"\r  " + std::wstring(1, sign) + P(rel));
    }
    std::wstring Mkdir(const std::wstring& rel) const { return Line(L"\r\n  MKDIR: " + P(rel)); }

private:
    static void RemoveAll(const fs::path& top) {
        std::error_code ignored;
        // Read-only entries would stop the removal on Windows.
        for (auto it = fs::recursive_directory_iterator(top, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(top, ignored);
    }

    std::wstring root_;
};

}  // namespace zunda::testing

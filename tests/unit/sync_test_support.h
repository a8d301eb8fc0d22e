// A private tree per test for the passes and the file operations, on the
// fault platform.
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
#include <thread>
#include <vector>

#include "app/job_options.h"
#include "app/run_state.h"
#include "common/temp_tree.h"
#include "faulty_platform.h"
#include "sync/directory_pass.h"
#include "sync/target_steps.h"

namespace zunda::testing {

namespace fs = std::filesystem;

// Entries of a tree as Tree() gives them.
using Names = std::vector<std::wstring>;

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

// The real platform, its calls safe from several threads or not, with every
// listing sorted by name, so that two runs meet the entries in one order.
class ConcurrentPlatform : public RecordingPlatform {
public:
    bool concurrent = true;
    std::thread::id main = std::this_thread::get_id();

    bool OffMain() const { return std::this_thread::get_id() != main; }
    bool ConcurrentCalls() const override { return concurrent; }
    std::unique_ptr<DirSearch> Search(const std::wstring& d, const std::wstring& m) override {
        return Sorted(inner_.Search(d, m));
    }
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        return Sorted(inner_.SearchIn(d, m));
    }

private:
    static std::unique_ptr<DirSearch> Sorted(std::unique_ptr<DirSearch> inner) {
        std::vector<DirEntry> entries;
        DirEntry entry;
        while (inner->Next(entry)) entries.push_back(entry);
        std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        return std::make_unique<ListedSearch>(std::move(entries), inner->Failure());
    }
};

class SyncTree : public ::testing::Test {
protected:
    FaultyPlatform os;
    RunState run{os};
    wchar_t sep = os.Style().separator;

    void SetUp() override {
        Dir(L"src");
        Dir(L"dst");
        run.PromptAnswer = L"Y";
        run.context.RunDate = L"2024-06-10";
        run.context.RunDateTime = L"2024-06-10_08-30-15";
    }

    // A new, empty src and dst for the next case of a table, and nothing
    // recorded or armed.
    void Fresh() {
        zunda_test::RemoveTree(F(L"src"));
        zunda_test::RemoveTree(F(L"dst"));
        Dir(L"src");
        Dir(L"dst");
        run.totals = RunTotals{};
        run.PromptAnswer = L"Y";
        os.Clear();
    }

    // The path of a name below the tree, "/" in rel turned into the separator.
    std::wstring P(std::wstring rel) const {
        std::replace(rel.begin(), rel.end(), L'/', sep);
        const std::wstring root = tree_.Root().wstring();
        return rel.empty() ? root : root + sep + rel;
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
    // A directory of the tree held open as the top level of a walk from
    // src (the passes' own view of a target directory).
    struct HeldTarget {
        HeldTarget(Platform& platform, std::unique_ptr<TargetDirectory> held, const std::wstring& source)
            : dir(std::move(held)), bounds(platform, *dir, source), level{dir.get(), dir->Path(), bounds, {}} {}
        std::unique_ptr<TargetDirectory> dir;
        TargetBounds bounds;
        TargetLevel level;
    };
    std::unique_ptr<HeldTarget> Hold(const std::wstring& rel = L"dst") {
        std::unique_ptr<TargetDirectory> dir;
        if (os.OpenTargetRoot(P(rel), dir) != Error::None) {
            ADD_FAILURE() << "cannot hold the directory";
            return nullptr;
        }
        return std::make_unique<HeldTarget>(os, std::move(dir), P(L"src"));
    }
    Flow Pass(const std::wstring& mask = L"*.*") { return DirectoryPass(run.Pass(), mask, P(L"src"), P(L"dst")); }

    static std::wstring Line(const std::wstring& text) { return text + L"\r\n"; }
    static std::wstring Warning(const std::wstring& text) { return L"\r\n** WARNING ** " + text + L"\r\n"; }
    // The listing line of a file below the tree: "+", "}", "{", "=" and the path.
    std::wstring Listed(wchar_t sign, const std::wstring& rel) const {
        return Line(L"\r  " + std::wstring(1, sign) + P(rel));
    }
    std::wstring Mkdir(const std::wstring& rel) const { return Line(L"\r\n  MKDIR: " + P(rel)); }

private:
    zunda_test::TempTree tree_{"zunda-sync"};
};

}  // namespace zunda::testing

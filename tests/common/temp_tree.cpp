/*
 * Creates uniquely named directories, fills them with files and deletes them again.
 * MakeTempDirectory tries random names under a base and reports failure as text, which the
 * TempTree constructor turns into an exception; the destructor hands the root to RemoveTree. The
 * members in between take paths relative to that root. Creating and writing throw on failure,
 * whereas queries and removal go through error codes, so a failed removal passes silently.
 */
#include "common/temp_tree.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zunda_test {

namespace fs = std::filesystem;

namespace {

fs::path TempBase() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error || base.string().find('.') != std::string::npos) base = "/tmp";
    // canonical clears error when it succeeds, so the last test concerns this call alone. A dot
    // that a resolved link brings in is caught by MakeTempDirectory, which checks the whole
    // candidate.
    const fs::path real = fs::canonical(base, error);
    return error ? base : real;
}

}  // namespace

fs::path MakeTempDirectory(const std::string& stem, std::string& error, const fs::path& under) {
    // Each thread has a generator of its own, seeded once, so no lock is needed.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const fs::path base = under.empty() ? TempBase() : under;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Six letters or digits, as mkdtemp makes them.
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string name = stem + "-";
        // The size counts the terminating NUL, so one is taken off: 63 - 1 leaves indexes 0 to 61.
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        const fs::path candidate = base / name;
        std::error_code failed;
        // A new name only: create_directory says false for one that exists.
        if (fs::create_directory(candidate, failed)) {
            if (candidate.string().find('.') == std::string::npos) return candidate;
            fs::remove(candidate, failed);
            error = "temporary directory with a dot: " + candidate.string();
            return {};
        }
        // A taken name leaves failed clear and leads to another attempt; a real error, such as a
        // missing base, would recur and ends the search.
        if (failed) {
            error = "cannot make a directory under " + base.string() + ": " + failed.message();
            return {};
        }
    }
    error = "no free name under " + base.string();
    return {};
}

std::string MakeTempDir(const std::string& stem, std::string& error) { return MakeTempDirectory(stem, error).string(); }

namespace {

// Windows reaches entries beyond MAX_PATH through the long form of a full
// path; any other path stays as it is.
fs::path LongForm(fs::path path) {
    const fs::path drive = path.root_name();
    // Only a drive such as "C:" passes: "C:/a/b" becomes "\\?\C:\a\b", with backslashes because
    // Windows converts no slashes in this form. POSIX paths have no root name, and that of a
    // network share is longer than two characters.
    if (drive.native().size() != 2 || drive.native()[1] != ':') return path;
    fs::path lengthy("\\\\?\\");
    lengthy += path.make_preferred().native();
    return lengthy;
}

void RemoveAll(const fs::path& path) {
    std::error_code ignored;
    const fs::file_status status = fs::symlink_status(path, ignored);
    if (ignored || status.type() == fs::file_type::not_found) return;
    // Links take neither branch, because fs::permissions follows a link and would change its
    // target.
    if (status.type() == fs::file_type::directory) {
        // A directory the test locked is opened up first.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        // The entries are collected first, so that nothing is deleted under a running iterator and
        // the directory is closed again before its own removal.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored)) {
            entries.push_back(it->path());
        }
        for (const fs::path& entry : entries) RemoveAll(entry);
    } else if (status.type() != fs::file_type::symlink) {
        // Windows deletes no read-only file.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    // This comes last because fs::remove deletes a directory only when it is empty.
    fs::remove(path, ignored);
}

}  // namespace

void RemoveTree(const fs::path& path) { RemoveAll(LongForm(path)); }

TempTree::TempTree(const std::string& stem, const fs::path& base) {
    std::string error;
    root_ = MakeTempDirectory(stem, error, base);
    if (root_.empty()) throw std::runtime_error(error);
}

void TempTree::MakeDir(const fs::path& rel) const {
    std::error_code error;
    fs::create_directories(*this / rel, error);
    if (error) throw std::runtime_error("cannot make " + (*this / rel).string() + ": " + error.message());
}

void TempTree::PutFile(const fs::path& rel, const std::string& bytes) const {
    const fs::path path = *this / rel;
    // MakeDir expects a path below the root, so the root is taken off again: for "a/b.txt" it
    // receives "a".
    if (path.has_parent_path()) MakeDir(path.parent_path().lexically_relative(root_));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out errors of the buffered write, such as a full disk, which
    // the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> TempTree::Bytes(const fs::path& rel) const {
    const fs::path path = *this / rel;
    std::error_code error;
    // This follows links, so a link to a file yields that file's bytes. A directory yields
    // nothing, while an empty file yields an empty string.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempTree::Holds(const fs::path& rel) const {
    std::error_code error;
    // error is read after symlink_status has set it; a path that cannot be examined counts as
    // absent.
    return fs::symlink_status(*this / rel, error).type() != fs::file_type::not_found && !error;
}

}  // namespace zunda_test

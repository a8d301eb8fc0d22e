// The tests' one temporary tree: a new directory of its own under the
// temporary directory, removed with all it holds, read-only entries
// included and links never followed. Plain C++17, so that the unit tests of
// both builds and the tests that run the binary share it; free of
// GoogleTest, so that worker threads may use it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zunda_test {

// A new directory "stem-XXXXXX" under base, by default TMPDIR (the
// system's temporary directory, or /tmp when that path holds a dot: a dot
// would make a source path read as directory plus mask), links resolved; an
// empty path with the reason in error when it cannot be made.
std::filesystem::path MakeTempDirectory(const std::string& stem, std::string& error,
                                        const std::filesystem::path& base = {});
// The same as text, for the tests that run the binary.
std::string MakeTempDir(const std::string& stem, std::string& error);

// Removes a file or a whole tree that a test may have left read-only; a
// link is removed itself, never what it points to. On Windows it reaches no
// deeper than MAX_PATH: a test that goes beyond removes that part itself.
void RemoveTree(const std::filesystem::path& path);

// A temporary tree for one scope. What cannot be made throws, so that a
// test fails where its tree fails.
class TempTree {
public:
    explicit TempTree(const std::string& stem = "zunda-test", const std::filesystem::path& base = {});
    ~TempTree() { RemoveTree(root_); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // The path of rel below the root; "/" separates in rel on every
    // platform. Converts to the platform's own string.
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return (root_ / rel).make_preferred(); }
    // The same as the core spells a path (names in ASCII: POSIX bytes beyond
    // it are the platform's own business).
    std::wstring At(const std::filesystem::path& rel) const { return (*this / rel).wstring(); }

    // Directories with their parents, files with theirs.
    void MakeDir(const std::filesystem::path& rel) const;
    void PutFile(const std::filesystem::path& rel, const std::string& bytes) const;
    // The bytes of a file; nothing when it cannot be read.
    std::optional<std::string> Bytes(const std::filesystem::path& rel) const;
    // Anything at rel, a broken link too.
    bool Holds(const std::filesystem::path& rel) const;

private:
    std::filesystem::path root_;
};

}  // namespace zunda_test

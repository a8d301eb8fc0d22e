#include "fileops/path_tests.h"

#include "platform/paths.h"

namespace zunda {

bool IsExistingDirectory(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    PathError error = PathError::None;
    if (!os.GetAttributes(path, attributes, error)) {
        return !(error == PathError::FileNotFound || error == PathError::PathNotFound ||
                 error == PathError::InvalidName || error == PathError::NetworkNotFound);
    }
    if (!(attributes & AttrReparsePoint)) return (attributes & AttrDirectory) != 0;
    // A link whose target is gone is no directory.
    if (!os.CanOpen(path, true, error)) return false;
    return (attributes & AttrDirectory) != 0;
}

bool IsExistingFile(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    bool read = false;
    return IsExistingFile(os, path, attributes, read);
}

bool IsExistingFile(Platform& os, const std::wstring& path, std::uint32_t& attributes, bool& read) {
    PathError error = PathError::None;
    read = os.GetAttributes(path, attributes, error);
    if (!read) {
        if (error == PathError::FileNotFound || error == PathError::PathNotFound ||
            error == PathError::InvalidName) {
            return false;
        }
        // A file held open can still be found in its directory.
        std::uint32_t found = 0;
        return os.FindEntry(path, found) && !(found & AttrDirectory);
    }
    if (!(attributes & AttrReparsePoint)) return !(attributes & AttrDirectory);
    if (attributes & AttrDirectory) return false;
    if (os.CanOpen(path, false, error)) return true;
    return error == PathError::SharingViolation;
}

namespace {

// The open directory answers when it can; otherwise the path tests do.
template <typename PathTest>
bool TestIn(Platform& os, DirectoryHandle& dir, const std::wstring& dirPath, const std::wstring& name,
            DirectoryHandle::Kind wanted, PathTest pathTest) {
    const DirectoryHandle::Kind kind = dir.EntryKind(name);
    if (kind != DirectoryHandle::Kind::Unknown) return kind == wanted;
    return pathTest(os, JoinPath(dirPath, name, os.Style()));
}

}  // namespace

bool IsExistingFileIn(Platform& os, DirectoryHandle& dir, const std::wstring& dirPath, const std::wstring& name) {
    return TestIn(os, dir, dirPath, name, DirectoryHandle::Kind::File,
                  [](Platform& p, const std::wstring& path) { return IsExistingFile(p, path); });
}

bool IsExistingDirectoryIn(Platform& os, DirectoryHandle& dir, const std::wstring& dirPath,
                           const std::wstring& name) {
    return TestIn(os, dir, dirPath, name, DirectoryHandle::Kind::Directory, IsExistingDirectory);
}

bool IsSameText(const PathStyle& style, const std::wstring& a, const std::wstring& b) {
    return style.windows ? AsciiUpper(a) == AsciiUpper(b) : a == b;
}

bool IsSamePath(Platform& os, const std::wstring& a, const std::wstring& b) {
    if (IsSameText(os.Style(), a, b)) return true;
    // The second path is looked at only when the first exists.
    const auto idB = os.Identity(b);
    if (!idB) return false;
    const auto idA = os.Identity(a);
    return idA && *idA == *idB;
}

bool DeletePath(Platform& os, const std::wstring& path, Removal removal) {
    if (!IsExistingFile(os, path) && !IsExistingDirectory(os, path)) return false;
    // A bare drive or root is never deleted.
    if (path.size() < 4) return false;
    return os.RemoveEntry(os.FullPath(path), removal);
}

void MakeDirectories(Platform& os, const std::wstring& path) {
    if (path.empty() || IsExistingDirectory(os, path)) return;
    const std::size_t at = LastDelimiter(path, os.Style());
    if (at != std::wstring::npos && at > 0) {
        const std::wstring parent = path.substr(0, at);
        // "C:" and "/" are there already.
        if (!(parent.size() == 2 && parent[1] == L':')) MakeDirectories(os, parent);
    }
    os.MakeDirectory(path);
}

}  // namespace zunda

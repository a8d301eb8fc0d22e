#include "fileops/path_tests.h"

#include "platform/paths.h"

namespace zunda {

namespace {

bool IsNotFound(PathError error) {
    return error == PathError::FileNotFound || error == PathError::PathNotFound || error == PathError::InvalidName ||
           error == PathError::NetworkNotFound;
}

}  // namespace

bool IsExistingDirectory(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    PathError error = PathError::None;
    if (!os.GetAttributes(path, attributes, error)) return !IsNotFound(error);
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

Presence PathPresence(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    PathError error = PathError::None;
    if (!os.GetAttributes(path, attributes, error)) {
        if (IsNotFound(error)) return Presence::Missing;
        // A file held open can still be found in its directory.
        std::uint32_t found = 0;
        if (os.FindEntry(path, found)) return (found & AttrDirectory) ? Presence::Directory : Presence::File;
        return Presence::Unknown;
    }
    const bool directory = (attributes & AttrDirectory) != 0;
    if (!(attributes & AttrReparsePoint)) return directory ? Presence::Directory : Presence::File;
    // A link counts as what it leads to.
    if (os.CanOpen(path, directory, error) || (!directory && error == PathError::SharingViolation)) {
        return directory ? Presence::Directory : Presence::File;
    }
    return IsNotFound(error) ? Presence::Missing : Presence::Unknown;
}

Presence PresenceIn(Platform& os, DirectoryHandle& dir, const std::wstring& dirPath, const std::wstring& name) {
    // The open directory answers when it can; otherwise the path does.
    switch (dir.EntryKind(name)) {
        case DirectoryHandle::Kind::Missing:
            return Presence::Missing;
        case DirectoryHandle::Kind::File:
            return Presence::File;
        case DirectoryHandle::Kind::Directory:
            return Presence::Directory;
        case DirectoryHandle::Kind::Unknown:
            break;
    }
    return PathPresence(os, JoinPath(dirPath, name, os.Style()));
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

bool DeletePath(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                Removal removal) {
    if (!IsExistingFile(os, path) && !IsExistingDirectory(os, path)) return false;
    return os.RemoveEntry(dir, name, removal) == TreeError::None;
}

void MakeDirectories(Platform& os, const std::wstring& path) {
    if (path.empty() || IsExistingDirectory(os, path)) return;
    const PathStyle& style = os.Style();
    // Each parent below the root is a prefix of one buffer, outermost first:
    // a path of any length costs its own length, not a copy per level. Below
    // one that had to be made none can exist, and below one that could not
    // be made none can be made.
    std::wstring prefix;
    prefix.reserve(path.size());
    bool making = false;
    for (std::size_t at = RootLength(path, style) + 1; at <= path.size(); ++at) {
        if (at < path.size() && !IsDelimiter(path[at], style)) continue;
        prefix.assign(path, 0, at);
        if (!making && IsExistingDirectory(os, prefix)) continue;
        making = true;
        if (!os.MakeDirectory(prefix)) return;
    }
}

}  // namespace zunda

#include "fileops/path_tests.h"

#include "platform/paths.h"

namespace zunda {

namespace {

bool IsNotFound(Error error) {
    return error == Error::NotFound || error == Error::PathNotFound || error == Error::InvalidName ||
           error == Error::NetworkNotFound;
}

}  // namespace

bool IsExistingDirectory(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    const Error error = os.GetAttributes(path, attributes);
    if (error != Error::None) return !IsNotFound(error);
    if (!(attributes & AttrReparsePoint)) return (attributes & AttrDirectory) != 0;
    // A link whose target is gone is no directory.
    if (os.CanOpen(path, true) != Error::None) return false;
    return (attributes & AttrDirectory) != 0;
}

bool IsExistingFile(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    bool read = false;
    return IsExistingFile(os, path, attributes, read);
}

bool IsExistingFile(Platform& os, const std::wstring& path, std::uint32_t& attributes, bool& read) {
    Error error = os.GetAttributes(path, attributes);
    read = error == Error::None;
    if (!read) {
        if (error == Error::NotFound || error == Error::PathNotFound || error == Error::InvalidName) return false;
        // A file held open can still be found in its directory.
        std::uint32_t found = 0;
        return os.FindEntry(path, found) == Error::None && !(found & AttrDirectory);
    }
    if (!(attributes & AttrReparsePoint)) return !(attributes & AttrDirectory);
    if (attributes & AttrDirectory) return false;
    error = os.CanOpen(path, false);
    return error == Error::None || error == Error::SharingViolation;
}

Presence PathPresence(Platform& os, const std::wstring& path) {
    std::uint32_t attributes = 0;
    Error error = os.GetAttributes(path, attributes);
    if (error != Error::None) {
        if (IsNotFound(error)) return Presence::Missing;
        // A file held open can still be found in its directory.
        std::uint32_t found = 0;
        if (os.FindEntry(path, found) == Error::None) {
            return (found & AttrDirectory) ? Presence::Directory : Presence::File;
        }
        return Presence::Unknown;
    }
    const bool directory = (attributes & AttrDirectory) != 0;
    if (!(attributes & AttrReparsePoint)) return directory ? Presence::Directory : Presence::File;
    // A link counts as what it leads to.
    error = os.CanOpen(path, directory);
    if (error == Error::None || (!directory && error == Error::SharingViolation)) {
        return directory ? Presence::Directory : Presence::File;
    }
    return IsNotFound(error) ? Presence::Missing : Presence::Unknown;
}

Presence PresenceIn(Platform& os, DirectoryHandle& dir, const std::wstring& dirPath, const std::wstring& name,
                    bool asListed) {
    // The open directory answers when it can; otherwise the path does.
    switch (asListed ? dir.EntryKindAsListed(name) : dir.EntryKind(name)) {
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
    const auto idB = IdentityOf(os, b);
    if (!idB) return false;
    const auto idA = IdentityOf(os, a);
    return idA && *idA == *idB;
}

std::optional<FileIdentity> IdentityOf(Platform& os, const std::wstring& path) {
    FileIdentity identity;
    if (os.Identity(path, identity) != Error::None) return std::nullopt;
    return identity;
}

std::vector<FileIdentity> AncestorsOf(Platform& os, const std::wstring& directory) {
    std::vector<FileIdentity> chain;
    if (os.AncestorIdentities(directory, chain) != Error::None) chain.clear();
    return chain;
}

bool DeletePath(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                Removal removal) {
    if (!IsExistingFile(os, path) && !IsExistingDirectory(os, path)) return false;
    return os.RemoveEntry(dir, name, removal) == Error::None;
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
        if (os.MakeDirectory(prefix) != Error::None) return;
    }
}

}  // namespace zunda

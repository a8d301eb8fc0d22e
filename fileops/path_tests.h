// The system's path tests, its one way of deleting target files and
// directories, and the making of a missing target.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job/job_state.h"
#include "platform/platform.h"

namespace zunda {

// An existing directory, links followed; a path whose attributes are refused
// for another reason than "not found" counts as one.
bool IsExistingDirectory(Platform& os, const std::wstring& path);

// An existing entry that is not a directory, links followed; hidden, system
// and read-only files exist like any other.
bool IsExistingFile(Platform& os, const std::wstring& path);

// IsExistingFile, with the attributes it read (read false when they could
// not be read), so that a caller needs no second look.
bool IsExistingFile(Platform& os, const std::wstring& path, std::uint32_t& attributes, bool& read);

// What stands at a path, links followed, as far as a lookup can tell:
// Unknown when it failed for another reason than "not found", so that the
// name may well be there. A link that leads nowhere is missing.
enum class Presence { Missing, File, Directory, Unknown };
Presence PathPresence(Platform& os, const std::wstring& path);
// The same for a name in a directory held open; asListed where nothing of
// the run writes into it (DirectoryHandle::EntryKindAsListed).
Presence PresenceIn(Platform& os, DirectoryHandle& dir, const std::wstring& dirPath, const std::wstring& name,
                    bool asListed = false);

// The same text: ASCII case ignored on Windows, exactly on POSIX.
bool IsSameText(const PathStyle& style, const std::wstring& a, const std::wstring& b);

// Both paths name the same entry: the same text, or the same file or
// directory on disk (links, hard links, another spelling).
bool IsSamePath(Platform& os, const std::wstring& a, const std::wstring& b);

// What stands at the path, or nothing when it cannot be told.
std::optional<FileIdentity> IdentityOf(Platform& os, const std::wstring& path);
// The directory and every directory above it (AncestorIdentities), or none
// when the directory itself cannot be looked at.
std::vector<FileIdentity> AncestorsOf(Platform& os, const std::wstring& directory);

// Deletes the entry name of dir (its path given too): a file, or a directory
// with everything in it, into the recycle bin (the trash on POSIX) or for
// good. True when it was deleted; a path that is neither an existing file
// nor an existing directory (a link that leads nowhere) is not deleted.
bool DeletePath(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                Removal removal);

// Creates a directory and every missing parent, outermost first.
void MakeDirectories(Platform& os, const std::wstring& path);

}  // namespace zunda

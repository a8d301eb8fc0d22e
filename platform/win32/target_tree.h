// The target tree on Windows: directories held open without delete sharing,
// so that neither they nor the path above them can be renamed or replaced
// while the walk is in them, and every entry checked by where its handle
// really is before anything is done to it. Wine does not hold a directory in
// place against other programs and resolves each call by its path text; the
// checks narrow a swap there to the span of one call.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda::win32 {

// Where an open entry really is: its volume, and its path on the volume.
struct Place {
    DWORD volume = 0;
    std::wstring path;
    bool operator==(const Place& o) const;
};

bool PlaceOf(HANDLE handle, Place& place);

// The place an entry of that name has in a directory at place.
Place PlaceIn(const Place& directory, const std::wstring& name);

class Win32TargetDirectory : public TargetDirectory {
public:
    Win32TargetDirectory(Win32Platform& os, HANDLE handle, std::wstring path, std::wstring callPath, Place place,
                         FileIdentity identity, bool throughLink)
        : os_(os),
          handle_(handle),
          path_(std::move(path)),
          callPath_(std::move(callPath)),
          place_(std::move(place)),
          identity_(identity),
          throughLink_(throughLink) {}
    ~Win32TargetDirectory() override { CloseHandle(handle_); }
    Win32TargetDirectory(const Win32TargetDirectory&) = delete;
    Win32TargetDirectory& operator=(const Win32TargetDirectory&) = delete;

    Error LastWriteTime(const std::wstring& name, FileTime& time) override;
    bool HoldsName(const std::wstring& name) override;
    std::wstring ListedName(const std::wstring& name) override;
    // An entry of this directory moved from one name to another: the
    // listing, once read, follows it.
    void NoteMove(const std::wstring& from, const std::wstring& to);
    const std::wstring& Path() const override { return path_; }
    FileIdentity Identity() const override { return identity_; }
    bool ThroughLink() const override { return throughLink_; }
    std::vector<FileIdentity> RealPlace() override;

    // The path the calls below it take ("\\?\" form), and of an entry in it;
    // "" (which names nothing) for a name that TakesName refuses.
    const std::wstring& CallPath() const { return callPath_; }
    std::wstring CallPathOf(const std::wstring& name) const;
    const Place& place() const { return place_; }
    // Still the directory that was opened, where it was opened: true on
    // Windows, where the handle holds it there; Wine's may have gone.
    bool StillInPlace() const;

private:
    Win32Platform& os_;
    HANDLE handle_;
    std::wstring path_;
    std::wstring callPath_;
    Place place_;
    FileIdentity identity_;
    bool throughLink_;
    std::vector<FileIdentity> realPlace_;
    // What name a search gives back: the one listed, or any letter case it
    // is asked for (unknown until a name with a letter is looked at); and
    // the names the directory lists, read where the search cannot tell.
    enum class NameEcho { Unknown, Listed, AnyCase };
    NameEcho echo_ = NameEcho::Unknown;
    std::unique_ptr<std::unordered_set<std::wstring>> listing_;
};

inline Win32TargetDirectory& Held(TargetDirectory& dir) { return static_cast<Win32TargetDirectory&>(dir); }

// Whether a name stands for one entry of a held directory in a call: not
// empty, "." or "..", no separator, no U+0000 (every call would see the name
// cut there), and none that Windows cuts to another ("a.", "b "), as
// FileCallPath refuses them in a path.
bool TakesName(const std::wstring& name);

// The identity of an open handle.
bool IdentityOf(HANDLE handle, FileIdentity& identity);

// An entry of a held directory opened as itself (a link as the link where
// Windows allows it) with the access asked for; INVALID_HANDLE_VALUE when it
// cannot be opened or is not where its name puts it (Wine opens what a link
// shows even when asked for the link). error says why.
HANDLE OpenEntryItself(Win32TargetDirectory& dir, const std::wstring& name, DWORD access, Error& error);

// The tree error of a Win32 error code.
Error TreeErrorOf(DWORD code);

// Renames the open entry to the "\\?\" path by its own handle, so that the
// entry that was checked is the one that moves; replace says whether what
// stands at the new name may be replaced (a link itself, never what it
// shows). false with the reason in GetLastError.
bool RenameOpenEntry(HANDLE entry, const std::wstring& callPath, bool replace);

// Whether the open file goes when its handle is closed; false when that
// cannot be set.
bool Dispose(HANDLE file, bool gone);

// Bits for names no other run draws.
std::uint64_t RandomBits();

}  // namespace zunda::win32

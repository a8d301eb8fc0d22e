// Directories of the target tree held open, and the changes made in them:
// subdirectories opened and checked by where they really are, new
// directories (the top of a target too, by its path), moves of an entry by
// its own handle, listings and the attribute reset.
#include "platform/win32/target_tree.h"

#include "platform/paths.h"

namespace zunda {

namespace win32 {

namespace {

// The longest path the long-path calls take, in UTF-16 units.
constexpr DWORD kLongestPath = 32767;

// A held directory: listed and looked into, never deleted or renamed by
// anyone while the walk holds it (no delete sharing).
constexpr DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The handle's own DOS path in the "\\?\" form, links resolved; "" when the
// system cannot give it.
std::wstring FinalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetFinalPathNameByHandleW(handle, &path[0], size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::wstring();
        if (length < size) {
            path.resize(length);
            break;
        }
        if (length > kLongestPath) return std::wstring();
        path.resize(length + 1);
    }
    while (path.size() > 4 && path.back() == L'\\') path.pop_back();
    return path;
}

HANDLE OpenHeld(const std::wstring& path) {
    return CreateFileW(path.c_str(), kHeldAccess, kHeldSharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

// A held directory of the handle, or null (the handle closed) when it is no
// directory or cannot be placed.
std::unique_ptr<TargetDirectory> HeldDirectory(Win32Platform& os, HANDLE handle, std::wstring path,
                                               std::wstring callPath, bool throughLink, Error& error) {
    BY_HANDLE_FILE_INFORMATION info;
    Place place;
    FileIdentity identity;
    if (!GetFileInformationByHandle(handle, &info) || !PlaceOf(handle, place) || !IdentityOf(handle, identity)) {
        error = TreeErrorOf(GetLastError());
        CloseHandle(handle);
        return nullptr;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = Error::NotDirectory;
        CloseHandle(handle);
        return nullptr;
    }
    error = Error::None;
    return std::make_unique<Win32TargetDirectory>(os, handle, std::move(path), std::move(callPath), std::move(place),
                                                  identity, throughLink);
}

}  // namespace

bool TakesName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.find_first_of(std::wstring(L"\\/:\0", 4)) != std::wstring::npos) return false;
    return name.back() != L'.' && name.back() != L' ';
}

bool Place::operator==(const Place& o) const { return volume == o.volume && SameText(path, o.path); }

bool PlaceOf(HANDLE handle, Place& place) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    place.volume = info.dwVolumeSerialNumber;
    // Aligned for the record; first room for a short path, then for any.
    std::vector<DWORD> buffer(256);
    while (true) {
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), size)) break;
        if (GetLastError() != ERROR_MORE_DATA || buffer.size() > kLongestPath) return false;
        buffer.resize(kLongestPath + 8);
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    place.path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    while (place.path.size() > 1 && place.path.back() == L'\\') place.path.pop_back();
    return true;
}

Place PlaceIn(const Place& directory, const std::wstring& name) {
    Place place = directory;
    if (place.path.empty() || place.path.back() != L'\\') place.path += L'\\';
    place.path += name;
    return place;
}

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

Error TreeErrorOf(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return Error::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return Error::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
            return Error::Exists;
        case ERROR_DIRECTORY:
            return Error::NotDirectory;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return Error::AccessDenied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_WRITE_FAULT:
            return Error::WriteFailed;
        default:
            return Error::Other;
    }
}

bool RenameOpenEntry(HANDLE entry, const std::wstring& callPath, bool replace) {
    // "" for a name no call may see.
    if (callPath.size() < 4) return false;
    // The rename takes the NT form of the path.
    const std::wstring target = L"\\??\\" + callPath.substr(4);
    std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(rename->FileName, target.size());
    return SetFileInformationByHandle(entry, FileRenameInfo, rename, static_cast<DWORD>(record.size())) != 0;
}

std::wstring Win32TargetDirectory::CallPathOf(const std::wstring& name) const {
    if (!TakesName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::wstring();
    }
    return callPath_ + L"\\" + name;
}

Error Win32TargetDirectory::LastWriteTime(const std::wstring& name, FileTime& time) {
    return os_.GetLastWriteTime(CallPathOf(name), time);
}

namespace {

// The name of the entry a search for the path finds, as its directory lists
// it; false when none is found.
bool FoundName(const std::wstring& path, std::wstring& name) {
    WIN32_FIND_DATAW data;
    if (!FindFirstEntry(path, data)) return false;
    name = data.cFileName;
    return true;
}

std::wstring FlipAsciiCase(std::wstring name) {
    for (wchar_t& c : name) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return name;
}

}  // namespace

bool Win32TargetDirectory::HoldsName(const std::wstring& name) {
    // A wildcard would match other names; no entry has one.
    if (name.find_first_of(L"*?") != std::wstring::npos) return true;
    // The search gives the entry's name as the directory lists it: "Readme.txt"
    // for "readme.txt" where letter case is ignored (every directory under
    // Wine), a long name for its short one.
    std::wstring found;
    if (!FoundName(CallPathOf(name), found)) return true;
    if (found != name) return false;
    const std::wstring other = FlipAsciiCase(name);
    if (echo_ == NameEcho::Unknown && other != name) {
        // Wine on a file system that ignores case itself (exFAT through FUSE)
        // gives back the name asked for; then only the listing tells.
        std::wstring again;
        echo_ = FoundName(CallPathOf(other), again) && again == other ? NameEcho::AnyCase : NameEcho::Listed;
    }
    if (echo_ != NameEcho::AnyCase) return true;
    if (!listing_) {
        // Read once, at the first need: an entry this pass writes later for
        // another name is then missing from it, as it should be.
        listing_ = std::make_unique<std::unordered_set<std::wstring>>();
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((callPath_ + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do listing_->insert(data.cFileName);
            while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    return listing_->count(name) > 0;
}

std::wstring Win32TargetDirectory::ListedName(const std::wstring& name) {
    if (HoldsName(name)) return {};
    std::wstring found;
    if (!FoundName(CallPathOf(name), found)) return {};
    if (found != name) return found;
    // A search that gives back any letter case asked for: the listing tells.
    if (!listing_) return {};
    std::wstring listed;
    for (const std::wstring& entry : *listing_) {
        if (CompareStringOrdinal(entry.c_str(), -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
        if (!listed.empty()) return {};  // two candidates: it cannot tell
        listed = entry;
    }
    return listed;
}

void Win32TargetDirectory::NoteMove(const std::wstring& from, const std::wstring& to) {
    if (!listing_) return;
    listing_->erase(from);
    listing_->insert(to);
}

std::vector<FileIdentity> Win32TargetDirectory::RealPlace() {
    if (realPlace_.empty()) {
        const std::wstring real = FinalPathOf(handle_);
        if (real.empty()) {
            realPlace_ = {identity_};
        } else if (os_.AncestorIdentities(real, realPlace_) != Error::None) {
            realPlace_.clear();
        }
    }
    return realPlace_;
}

bool Win32TargetDirectory::StillInPlace() const {
    HANDLE again =
        CreateFileW(callPath_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (again == INVALID_HANDLE_VALUE) return false;
    FileIdentity identity;
    const bool same = IdentityOf(again, identity) && identity == identity_;
    CloseHandle(again);
    return same;
}

HANDLE OpenEntryItself(Win32TargetDirectory& dir, const std::wstring& name, DWORD access, Error& error) {
    if (!TakesName(name)) {
        error = Error::NotFound;
        return INVALID_HANDLE_VALUE;
    }
    if (!dir.StillInPlace()) {
        error = Error::Moved;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE entry =
        CreateFileW(dir.CallPathOf(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        error = TreeErrorOf(GetLastError());
        return entry;
    }
    Place place;
    if (!PlaceOf(entry, place) || !(place == PlaceIn(dir.place(), name))) {
        CloseHandle(entry);
        error = Error::Moved;
        return INVALID_HANDLE_VALUE;
    }
    error = Error::None;
    return entry;
}

}  // namespace win32

using namespace win32;

Error Win32Platform::OpenTargetRoot(const std::wstring& path, std::unique_ptr<TargetDirectory>& dir) {
    const std::wstring callPath = FileCallPath(path);
    if (callPath.empty()) return TreeErrorOf(GetLastError());
    HANDLE handle = OpenHeld(callPath);
    if (handle == INVALID_HANDLE_VALUE) return TreeErrorOf(GetLastError());
    Error error = Error::None;
    dir = HeldDirectory(*this, handle, path, callPath, false, error);
    return error;
}

Error Win32Platform::OpenSubdirectory(TargetDirectory& parentDir, const std::wstring& name,
                                      std::unique_ptr<TargetDirectory>& child) {
    Win32TargetDirectory& parent = Held(parentDir);
    if (!TakesName(name)) return Error::NotFound;
    const std::wstring callPath = parent.CallPathOf(name);
    const DWORD attributes = GetFileAttributesW(callPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TreeErrorOf(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Error::NotDirectory;
    HANDLE handle = OpenHeld(callPath);
    if (handle == INVALID_HANDLE_VALUE) return TreeErrorOf(GetLastError());
    // A directory that is not where its name puts it was reached through a
    // link, a junction or a swap: its own path is taken from here on.
    Place place;
    const bool placed = PlaceOf(handle, place);
    const bool throughLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !placed ||
                             !(place == PlaceIn(parent.place(), name)) || !parent.StillInPlace();
    std::wstring own = callPath;
    if (throughLink) {
        own = FinalPathOf(handle);
        if (own.empty()) own = callPath;
    }
    Error error = Error::None;
    child = HeldDirectory(*this, handle, JoinPath(parent.Path(), name, Style()), own, throughLink, error);
    return error;
}

Error Win32Platform::MakeSubdirectory(TargetDirectory& parentDir, const std::wstring& name) {
    Win32TargetDirectory& parent = Held(parentDir);
    if (!TakesName(name)) return Error::NotFound;
    if (!parent.StillInPlace()) return Error::Moved;
    if (!CreateDirectoryW(parent.CallPathOf(name).c_str(), nullptr)) return TreeErrorOf(GetLastError());
    // Made where the name put it, or taken back again at once. The check asks
    // no DELETE access: a look thread may hold the new directory already,
    // and a held directory shares no deletion.
    Error error = Error::None;
    HANDLE made = OpenEntryItself(parent, name, FILE_READ_ATTRIBUTES, error);
    if (made != INVALID_HANDLE_VALUE) {
        CloseHandle(made);
        return Error::None;
    }
    made = CreateFileW(parent.CallPathOf(name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(made, FileDispositionInfo, &dispose, sizeof dispose);
        CloseHandle(made);
    }
    return Error::Moved;
}

std::unique_ptr<DirSearch> Win32Platform::SearchIn(TargetDirectory& dir, const std::wstring& mask) {
    return Search(Held(dir).CallPath(), mask);
}

Error Win32Platform::SetArchiveOnly(TargetDirectory& dir, const std::wstring& name) {
    Error error = Error::None;
    HANDLE entry = OpenEntryItself(Held(dir), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, error);
    // A link is replaced itself; what it shows is never made writable.
    if (error == Error::Moved) return Error::None;
    if (entry == INVALID_HANDLE_VALUE) return error;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    const bool set = SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != 0;
    error = set ? Error::None : TreeErrorOf(GetLastError());
    CloseHandle(entry);
    return error;
}

Error Win32Platform::MoveEntry(TargetDirectory& fromDir, const std::wstring& name, TargetDirectory& toDir,
                               const std::wstring& toName) {
    Win32TargetDirectory& to = Held(toDir);
    if (!TakesName(toName)) return Error::NotFound;
    Error error = Error::None;
    HANDLE entry = OpenEntryItself(Held(fromDir), name, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, error);
    if (entry == INVALID_HANDLE_VALUE) return error;
    if (!to.StillInPlace()) {
        CloseHandle(entry);
        return Error::Moved;
    }
    // Nothing that stands at the new name is replaced.
    const bool moved = RenameOpenEntry(entry, to.CallPathOf(toName), false);
    error = moved ? Error::None : TreeErrorOf(GetLastError());
    CloseHandle(entry);
    if (moved && &fromDir == &toDir) to.NoteMove(name, toName);
    return error;
}

Error Win32Platform::MakeDirectory(const std::wstring& path) {
    const std::wstring target = FileCallPath(path);
    if (target.empty()) return Error::InvalidName;
    return CreateDirectoryW(target.c_str(), nullptr) ? Error::None : TreeErrorOf(GetLastError());
}

}  // namespace zunda

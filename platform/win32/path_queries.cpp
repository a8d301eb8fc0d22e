// Paths and what stands at them: full-path expansion, attributes, opening
// tests, identities and directory listings, each the Win32 call the path
// tests and the passes rest on.
#include "platform/paths.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

Error win32::PathErrorOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return Error::NotFound;
        case ERROR_PATH_NOT_FOUND:
            return Error::PathNotFound;
        case ERROR_INVALID_NAME:
            return Error::InvalidName;
        case ERROR_BAD_NETPATH:
            return Error::NetworkNotFound;
        case ERROR_SHARING_VIOLATION:
            return Error::SharingViolation;
        case ERROR_ACCESS_DENIED:
            return Error::AccessDenied;
        default:
            return Error::Other;
    }
}

namespace {

// Whether the directory (its call path, ending in a separator) can be
// listed at all: every directory but a root lists "." at least.
bool Listable(const std::wstring& directory, bool root) {
    WIN32_FIND_DATAW data;
    if (FindFirstEntry(directory + L"*", data)) return true;
    return root && GetLastError() == ERROR_FILE_NOT_FOUND;
}

class Win32Search : public DirSearch {
public:
    // An empty directory (a path no call may see) lists nothing: a failed listing.
    Win32Search(const std::wstring& directory, const std::wstring& mask, bool root)
        : find_(directory.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW((directory + mask).c_str(), &data_)) {
        // A directory that exists but holds nothing that matches gives
        // ERROR_FILE_NOT_FOUND; any other error is a failed listing. Wine
        // gives ERROR_FILE_NOT_FOUND too for a directory it cannot open (no
        // descriptors left): then the directory lists nothing at all.
        if (find_ != INVALID_HANDLE_VALUE) return;
        if (directory.empty()) {
            failure_ = Error::InvalidName;
            return;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            failure_ = PathErrorOf(code);
        } else if (!Listable(directory, root)) {
            failure_ = PathErrorOf(GetLastError());
        }
    }
    ~Win32Search() override {
        if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
    }
    Win32Search(const Win32Search&) = delete;
    Win32Search& operator=(const Win32Search&) = delete;

    bool Next(DirEntry& entry) override {
        if (find_ == INVALID_HANDLE_VALUE) return false;
        // The first entry came with FindFirstFileW.
        if (!first_ && !FindNextFileW(find_, &data_)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) failure_ = PathErrorOf(code);
            return false;
        }
        first_ = false;
        entry.name = data_.cFileName;
        entry.attributes = data_.dwFileAttributes;
        return true;
    }

    Error Failure() const override { return failure_; }

private:
    WIN32_FIND_DATAW data_{};
    HANDLE find_;
    bool first_ = true;
    Error failure_ = Error::None;
};

}  // namespace

Error Win32Platform::GetAttributes(const std::wstring& path, std::uint32_t& attributes) {
    const std::wstring target = FileCallPath(path);
    const DWORD found = target.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(target.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) return PathErrorOf(GetLastError());
    attributes = found;
    return Error::None;
}

Error Win32Platform::CanOpen(const std::wstring& path, bool directory) {
    const DWORD flags = directory ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    const std::wstring target = FileCallPath(path);
    HANDLE file = target.empty() ? INVALID_HANDLE_VALUE
                                 : CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PathErrorOf(GetLastError());
    CloseHandle(file);
    return Error::None;
}

Error Win32Platform::FindEntry(const std::wstring& path, std::uint32_t& attributes) {
    const std::wstring target = FileCallPath(path);
    if (target.empty()) return Error::InvalidName;
    WIN32_FIND_DATAW data;
    if (!FindFirstEntry(target, data)) return PathErrorOf(GetLastError());
    attributes = data.dwFileAttributes;
    return Error::None;
}

Error Win32Platform::Identity(const std::wstring& path, FileIdentity& identity) {
    // Attribute access does not meet other openers' sharing; the backup flag
    // lets a directory open too.
    const std::wstring target = FileCallPath(path);
    if (target.empty()) return Error::InvalidName;
    HANDLE file =
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PathErrorOf(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!ok) return PathErrorOf(code);
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return Error::None;
}

Error Win32Platform::AncestorIdentities(const std::wstring& directory, std::vector<FileIdentity>& chain) {
    chain.clear();
    std::wstring current = FullPath(directory);
    const std::size_t root = RootLength(current, WindowsStyle());
    while (current.size() > root && current.back() == L'\\') current.pop_back();
    FileIdentity id;
    const Error error = Identity(current, id);
    if (error != Error::None) return error;
    chain.push_back(id);
    // Up by text: each parent of the full path, the root last.
    while (current.size() > root) {
        const std::size_t at = current.rfind(L'\\');
        if (at == std::wstring::npos || (root == 0 && at == 0)) break;
        current.resize(at + 1 <= root ? root : at);
        if (Identity(current, id) == Error::None) chain.push_back(id);
    }
    return Error::None;
}

std::unique_ptr<DirSearch> Win32Platform::Search(const std::wstring& directory, const std::wstring& mask) {
    // The mask is no name: only the directory goes through the path's form.
    const std::wstring target = FileCallPath(directory + L"\\");
    const bool refused = target.empty() || mask.find(L'\0') != std::wstring::npos;
    std::wstring full = FullPath(directory);
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    const bool root = full.size() <= RootLength(full, WindowsStyle());
    return std::make_unique<Win32Search>(refused ? std::wstring() : target, mask, root);
}

}  // namespace zunda

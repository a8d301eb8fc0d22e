/*
 * Creates a uniquely named directory, fills it on request and deletes it again through the Win32
 * API. The constructor settles the root, and MakeDir and PutFile work on paths below it, throwing
 * when an entry cannot be created. The destructor hands the root to RemoveTree, which recurses and
 * ignores failures. The name counter is the only state that trees share.
 */
#include "temp_tree.h"

#include <atomic>
#include <stdexcept>

namespace zunda::test {

namespace {

std::wstring TempBase() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring base(buffer, length);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    return base;
}

}  // namespace

// CreateDirectoryW fails on an existing name, so success means the directory is new. Each attempt
// takes another counter value, atomic so that threads never share one. The parent must exist, as
// only one level is created.
TempTree::TempTree(const std::wstring& base) {
    static std::atomic<unsigned> counter{0};
    const std::wstring parent = base.empty() ? TempBase() : base;
    for (int attempt = 0; attempt < 100; ++attempt) {
        root_ = parent + L"\\zunda-w32-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
        if (CreateDirectoryW(root_.c_str(), nullptr)) return;
    }
    throw std::runtime_error("no temp directory");
}

TempTree::~TempTree() { RemoveTree(root_); }

// Creates one level only, so parents come first; a directory that already exists throws too.
void TempTree::MakeDir(const std::wstring& relative) const {
    if (!CreateDirectoryW(At(relative).c_str(), nullptr)) throw std::runtime_error("mkdir failed");
}

// An existing file is emptied first, but one marked hidden or read-only makes CREATE_ALWAYS fail,
// so set such attributes afterwards.
void TempTree::PutFile(const std::wstring& relative, const std::string& bytes) const {
    HANDLE file =
        CreateFileW(At(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("create failed");
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string FileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char block[4096];
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop; an empty file
    // thus gives an empty string.
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTree(const std::wstring& given) {
    // The long form reaches entries beyond MAX_PATH too.
    const bool plain = given.size() > 2 && given[1] == L':';
    const std::wstring path = plain ? L"\\\\?\\" + given : given;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // A read-only file cannot be deleted, so the attributes are reset first; the kind of entry was
    // read before.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A link is removed itself and never entered, which keeps its target's contents. DeleteFileW
    // refuses directory links, so RemoveDirectoryW follows.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Following these two would revisit this directory or climb into its parent.
            if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(find, &data));
        // The search handle keeps the directory open, so it is closed before the now empty
        // directory is removed.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace zunda::test

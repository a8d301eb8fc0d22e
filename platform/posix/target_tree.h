// The target tree on POSIX: directories held open as descriptors (on Linux
// with O_PATH, so that search permission is all they need), every change
// made relative to one of them with the *at calls, and no link followed that
// the caller did not see.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace zunda::posix {

class PosixTargetDirectory : public TargetDirectory {
public:
    PosixTargetDirectory(int fd, std::wstring path, FileIdentity identity, bool throughLink)
        : fd_(fd), path_(std::move(path)), identity_(identity), throughLink_(throughLink) {}

    Error LastWriteTime(const std::wstring& name, FileTime& time) override;
    Kind EntryKind(const std::wstring& name) override;
    bool HoldsName(const std::wstring& name) override;
    std::wstring ListedName(const std::wstring& name) override;
    bool TellsCaseApart(const std::wstring& heldName) override;
    // An entry of this directory moved from one name to another: the
    // listing, once read, follows it.
    void NoteMove(const std::wstring& from, const std::wstring& to);
    const std::wstring& Path() const override { return path_; }
    FileIdentity Identity() const override { return identity_; }
    bool ThroughLink() const override { return throughLink_; }
    std::vector<FileIdentity> RealPlace() override;

    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    std::wstring path_;
    FileIdentity identity_;
    bool throughLink_;
    std::vector<FileIdentity> realPlace_;
    // Whether names differ by letter case here, once known, and the names
    // as listed, read at the first need.
    bool caseSensitive_ = false;
    std::unique_ptr<std::unordered_set<std::string>> listing_;
};

// The descriptor of a target directory this platform made.
inline int DirFd(TargetDirectory& dir) { return static_cast<PosixTargetDirectory&>(dir).fd(); }

// A name as the *at calls take it: one component, never "", ".", "..", a
// "/" or a NUL, which would name something else than the entry of that name.
bool NativeName(const std::wstring& name, std::string& native);

// The tree error of an errno value.
Error TreeErrorFromErrno(int err);

// The identity of a stat record.
FileIdentity IdentityOf(const struct stat& st);

// The directory's real path as the kernel knows it (links resolved), or ""
// when it cannot tell.
std::string RealPathOf(int dirFd);

// 64 random bits for names no other run can guess.
std::uint64_t RandomBits();

}  // namespace zunda::posix

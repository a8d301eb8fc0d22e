// A new file of this run in a target directory that takes its place only
// when committed, and is gone otherwise: a failed or abandoned copy leaves
// the target exactly as it was.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zunda {

class TemporaryFile {
public:
    // Made for the entry forName of dir, which must outlive it; vanishing
    // asks for a file that the system removes when the run dies before it is
    // put in place (Unsupported where the file system makes none).
    TemporaryFile(Platform& os, TargetDirectory& dir, const std::wstring& forName, bool vanishing = false);
    ~TemporaryFile() { Discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // None when the file was made; the reason otherwise.
    Error Created() const { return created_; }
    FileHandle Handle() const { return temp_.file; }

    // Puts the file in place as name (see Platform::PutInPlace). After this
    // the file is no longer the object's, whatever the result.
    Error Commit(const std::wstring& name) { return Commit(dir_, name); }
    // Into another directory of the same file system (a vanishing file
    // only); where the platform cannot, the file is gone (see Commit).
    // nameTaken says the caller's look found an entry of that name.
    Error Commit(TargetDirectory& into, const std::wstring& name, bool nameTaken = false);
    // Commit only where nothing stands at the name: Exists or Unsupported
    // (see Platform::PutInFreePlace) leave the file this object's.
    Error CommitIfFree(TargetDirectory& into, const std::wstring& name);
    // Asks ahead what the commit's close would report (see
    // Platform::CheckWritten).
    Error CheckWritten() { return open_ ? os_.CheckWritten(temp_) : Error::NotFound; }
    // Closes and removes the file unless it was committed.
    void Discard();

private:
    Platform& os_;
    TargetDirectory& dir_;
    TempFile temp_;
    Error created_;
    bool open_ = false;
};

}  // namespace zunda

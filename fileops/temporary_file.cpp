/*
 * Holds one temporary file whose open_ flag says whether it is still this object's to remove; a
 * commit that uses the file up clears the flag, so the destructor's Discard then does nothing.
 */
#include "fileops/temporary_file.h"

namespace zunda {

TemporaryFile::TemporaryFile(Platform& os, TargetDirectory& dir, const std::wstring& forName, bool vanishing)
    : os_(os), dir_(dir), created_(os.CreateTempFile(dir, forName, vanishing, temp_)) {
    open_ = created_ == Error::None;
}

Error TemporaryFile::Commit(TargetDirectory& into, const std::wstring& name, bool nameTaken) {
    if (!open_) return Error::NotFound;
    open_ = false;
    temp_.nameTaken = nameTaken;
    return os_.PutInPlace(into, temp_, name);
}

Error TemporaryFile::CommitIfFree(TargetDirectory& into, const std::wstring& name) {
    if (!open_) return Error::NotFound;
    const Error put = os_.PutInFreePlace(into, temp_, name);
    // These two results leave the file untouched, so it can still be committed or discarded.
    if (put != Error::Exists && put != Error::Unsupported) open_ = false;
    return put;
}

void TemporaryFile::Discard() {
    if (!open_) return;
    open_ = false;
    os_.DiscardTempFile(dir_, temp_);
}

}  // namespace zunda

// The attribute-filtered listing of one directory, shared by the directory
// pass and the mirror pass.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zunda {

// Attribute masks in use: files of a level (without and with hidden files),
// and subdirectories of a level.
constexpr std::uint32_t kFilesMask = 0x20;
constexpr std::uint32_t kFilesAndHiddenMask = 0x27;
constexpr std::uint32_t kSubdirectoryMask = 0x10;

// An entry is passed over when it carries hidden, system or directory and the
// mask lacks that bit.
constexpr std::uint32_t kFilteredAttributes = AttrHidden | AttrSystem | AttrDirectory;
inline bool PassesFilter(std::uint32_t attributes, std::uint32_t mask) {
    return (attributes & (~mask & kFilteredAttributes)) == 0;
}

// A listing given from memory, in its order, that ended or failed after its
// entries: a listing read once serves a second reader.
class ListedSearch : public DirSearch {
public:
    explicit ListedSearch(std::vector<DirEntry> entries, Error failure = Error::None)
        : entries_(std::move(entries)), failure_(failure) {}
    bool Next(DirEntry& entry) override {
        if (next_ == entries_.size()) return false;
        entry = std::move(entries_[next_++]);
        return true;
    }
    Error Failure() const override { return failure_; }

private:
    std::vector<DirEntry> entries_;
    Error failure_;
    std::size_t next_ = 0;
};

class DirectorySearch {
public:
    DirectorySearch(Platform& os, const std::wstring& directory, const std::wstring& pattern, std::uint32_t mask)
        : search_(os.Search(directory, pattern)), mask_(mask) {}
    DirectorySearch(std::unique_ptr<DirSearch> search, std::uint32_t mask) : search_(std::move(search)), mask_(mask) {}

    bool Next(DirEntry& entry) {
        while (search_->Next(entry)) {
            if (PassesFilter(entry.attributes, mask_)) return true;
        }
        return false;
    }
    // After the last entry: the listing stopped short of its end.
    bool Failed() const { return search_->Failure() != Error::None; }

private:
    std::unique_ptr<DirSearch> search_;
    std::uint32_t mask_;
};

inline bool IsDotEntry(const std::wstring& name) { return name == L"." || name == L".."; }

}  // namespace zunda

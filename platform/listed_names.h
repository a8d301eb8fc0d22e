// The entries of one directory listed ahead of the walk, found by name. The
// walk mostly asks in the order the listing gave them (the same directory, or
// its copy on the same file system): that costs one comparison; any other
// name costs a probe of a hash index. Three blocks in all, however many
// entries: one for the names, one for the entries, one for the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zunda {

template <typename Value>
class ListedNames {
public:
    // Names are added in the listing's order; each once.
    void Add(const std::wstring& name, const Value& value) {
        entries_.push_back(Entry{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()),
                                 Hash(name.data(), name.size()), value});
        names_ += name;
        index_.clear();
    }
    std::size_t size() const { return entries_.size(); }
    // The entries in the listing's order.
    std::wstring NameAt(std::size_t i) const { return names_.substr(entries_[i].offset, entries_[i].length); }
    const Value& ValueAt(std::size_t i) const { return entries_[i].value; }

    // Builds the index; done by the side that lists, before the table is
    // handed over.
    void Seal() {
        std::size_t slots = 16;
        while (slots < 2 * entries_.size()) slots *= 2;
        index_.assign(slots, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t at = entries_[i].hash & (slots - 1);
            while (index_[at] != 0) at = (at + 1) & (slots - 1);
            index_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }

    // Null when the name is not there. One reader at a time: it remembers
    // where the last name was found.
    const Value* Find(const std::wstring& name) const {
        if (cursor_ < entries_.size() && Is(entries_[cursor_], name)) return &entries_[cursor_++].value;
        if (index_.empty()) return nullptr;
        const std::uint64_t hash = Hash(name.data(), name.size());
        const std::size_t mask = index_.size() - 1;
        for (std::size_t at = hash & mask; index_[at] != 0; at = (at + 1) & mask) {
            const std::size_t i = index_[at] - 1;
            if (entries_[i].hash == hash && Is(entries_[i], name)) {
                cursor_ = i + 1;
                return &entries_[i].value;
            }
        }
        return nullptr;
    }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint64_t hash;
        Value value;
    };

    static std::uint64_t Hash(const wchar_t* text, std::size_t length) {
        std::uint64_t hash = 14695981039346656037ull;
        for (std::size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<std::uint32_t>(text[i])) * 1099511628211ull;
        return hash;
    }
    bool Is(const Entry& entry, const std::wstring& name) const {
        return entry.length == name.size() && names_.compare(entry.offset, entry.length, name) == 0;
    }

    std::wstring names_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> index_;
    mutable std::size_t cursor_ = 0;
};

}  // namespace zunda

// Pieces of the console output of a job, and a check of an output whose
// entries may come in any order: the directory search sorts nothing, so the
// entries of one directory come in the file system's own order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zunda_test::expect {

inline std::string MaskAdded() { return "-->  mask added *.* "; }

inline std::string Header(const std::string& source, const std::string& mask, const std::string& target,
                          const std::string& options) {
    return "\r\nZUNDA: " + source + " (" + mask + ") ==> " + target + "  " + options + "\r\n ";
}

inline std::string Totals(int transferred, int seen, const std::string& kilobytes, int errors) {
    return "\r\nTRANSFERED FILES " + std::to_string(transferred) + " OF " + std::to_string(seen) +
           ",  TRANSFERED SIZE kB " + kilobytes + ",  ERRORS " + std::to_string(errors) + "\r\n ";
}

// A listing line: "+", "}", "{", "=", "^", "*DELETE: ", "$DEL_DIR:  "...
inline std::string Line(const std::string& marker, const std::string& path) { return "\r  " + marker + path + "\r\n"; }

inline std::string Warning(const std::string& text) { return "\r\n** WARNING ** " + text + "\r\n"; }

inline std::string ErrorPromptText(const std::string& text) {
    return "\r\n** ERROR ** " + text + " >- Enter or Q to quit -> ";
}

inline std::string Wait(const std::string& text) { return "\r\n" + text + " >- press Enter or Ctrl-C -> "; }

inline std::string MakeDirLine(const std::string& path) { return "\r\n  MKDIR: " + path + "\r\n"; }

// The reset of the attributes that stand in the way of a replacement.
inline std::string ResetNotice(const std::string& path) {
    return "\r# Attrib. reset hidden/system/r.only: " + path + "\r\n";
}

inline std::string SkipOldVersionsDir(const std::string& name) {
    return " #Skip deleting old versions directory: " + name + "\r\n";
}

// An output made of parts in a fixed order; the blocks of one part may come
// in any order among themselves.
using Parts = std::vector<std::vector<std::string>>;

namespace detail {

inline bool MatchFrom(const std::string& actual, std::size_t pos, const Parts& parts, std::size_t part,
                      std::vector<bool>& used) {
    while (part < parts.size() && std::all_of(used.begin(), used.end(), [](bool u) { return u; })) {
        if (++part < parts.size()) used.assign(parts[part].size(), false);
    }
    if (part >= parts.size()) return pos == actual.size();
    const auto& blocks = parts[part];
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (used[i] || actual.compare(pos, blocks[i].size(), blocks[i]) != 0) continue;
        std::vector<bool> next = used;
        next[i] = true;
        if (MatchFrom(actual, pos + blocks[i].size(), parts, part, next)) return true;
    }
    return false;
}

inline std::string Visible(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n\n";
        else
            shown += c;
    }
    return shown;
}

}  // namespace detail

// Passes when actual is the parts one after another, each part's blocks in
// some order. On failure it shows both texts, the blocks in the order in
// which they were found, so that the real difference stands out.
inline ::testing::AssertionResult InAnyOrder(const std::string& actual, const Parts& parts) {
    std::vector<bool> used(parts.empty() ? 0 : parts[0].size(), false);
    if (detail::MatchFrom(actual, 0, parts, 0, used)) return ::testing::AssertionSuccess();
    std::string expected;
    for (const auto& blocks : parts) {
        std::vector<std::string> sorted = blocks;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const std::string& a, const std::string& b) { return actual.find(a) < actual.find(b); });
        for (const auto& block : sorted) expected += block;
    }
    return ::testing::AssertionFailure() << "output differs (blocks of a part may come in any order)\n--- actual:\n"
                                         << detail::Visible(actual) << "\n--- expected:\n"
                                         << detail::Visible(expected);
}

}  // namespace zunda_test::expect

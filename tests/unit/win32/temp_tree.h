// A fresh directory for one test of the Win32 layer, removed with all it
// holds when the test ends.
#pragma once

#include <string>

#include "platform/win32/win32_support.h"

namespace zunda::test {

class TempTree {
public:
    // A new directory inside base, or inside the user's temp directory.
    explicit TempTree(const std::wstring& base = std::wstring());
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::wstring& Root() const { return root_; }
    std::wstring At(const std::wstring& relative) const { return root_ + L"\\" + relative; }

    void MakeDir(const std::wstring& relative) const;
    void PutFile(const std::wstring& relative, const std::string& bytes) const;

private:
    std::wstring root_;
};

// The bytes of a file, or "<missing>" when it cannot be read.
std::string FileBytes(const std::wstring& path);

bool Exists(const std::wstring& path);

// Deletes a file or a whole directory tree, read-only entries included.
void RemoveTree(const std::wstring& path);

}  // namespace zunda::test

// A text file of the platform read whole, block by block, for the tests of
// both platforms.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zunda::testing {

// False when it cannot be opened or read.
inline bool ReadWholeText(Platform& os, const std::wstring& path, std::wstring& text) {
    std::unique_ptr<TextFile> file;
    if (os.OpenTextFile(path, file) != Error::None) return false;
    std::string bytes;
    char block[7];  // small, so that a text takes several reads
    for (std::size_t got = 0;;) {
        if (file->Read(block, sizeof block, got) != Error::None) return false;
        if (got == 0) break;
        bytes.append(block, got);
    }
    text = os.DecodeText(bytes);
    return true;
}

}  // namespace zunda::testing

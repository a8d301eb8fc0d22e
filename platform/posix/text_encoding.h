// Names on POSIX are bytes; the core speaks wide text. UTF-8 is decoded
// strictly and every byte outside valid UTF-8 becomes U+DC80 + byte, so that
// any name survives the trip to wide text and back byte for byte.
#pragma once

#include <string>

namespace zunda {

// Wide text to bytes: UTF-8, with U+DC80..U+DCFF written back as the single
// byte they stand for. A character UTF-8 cannot carry (another lone
// surrogate, beyond U+10FFFF) becomes "?". For text; a path goes through
// NativePath.
std::string NativeText(const std::wstring& text);

// A path as the bytes the system calls take, encoded as NativeText does. A path
// holding U+0000 has no such form: every call would see it cut at the NUL,
// a shorter path that may well exist. It gives "", which names nothing in any
// call, so no use of it can reach a file.
std::string NativePath(const std::wstring& path);

// Bytes to wide text: strict UTF-8, every other byte escaped.
std::wstring FromNative(const std::string& bytes);

}  // namespace zunda

// Names on POSIX are bytes; the core speaks wide text. UTF-8 is decoded
// strictly and every byte outside valid UTF-8 becomes U+DC80 + byte, so that
// any name survives the trip to wide text and back byte for byte.
#pragma once

#include <string>

namespace zunda {

// Wide text to bytes: UTF-8, with U+DC80..U+DCFF written back as the single
// byte they stand for. A character UTF-8 cannot carry (another lone
// surrogate, beyond U+10FFFF) becomes "?".
std::string ToNative(const std::wstring& text);

// Bytes to wide text: strict UTF-8, every other byte escaped.
std::wstring FromNative(const std::string& bytes);

}  // namespace zunda

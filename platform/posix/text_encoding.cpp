/*
 * Converts between the byte names of the system and UTF-32 wide text without losing bytes that are
 * not valid UTF-8. FromNative decodes what DecodeOne accepts and turns each other byte into a code
 * in the low surrogate range; NativeText turns those codes back into the single bytes. This works
 * because DecodeOne refuses encoded surrogates, so valid input cannot produce an escape code.
 * NativePath adds the check that a path needs before it becomes a C string.
 */
#include "platform/posix/text_encoding.h"

#include <cstdint>

namespace zunda {

namespace {

// Added to the raw byte. Bytes below 0x80 always decode, so the escapes in use run from 0xDC80 to
// 0xDCFF.
constexpr char32_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one well-formed sequence at bytes[i]; returns its length, or 0
// when the bytes there are not valid UTF-8 (overlong forms, surrogates and
// values beyond U+10FFFF included).
std::size_t DecodeOne(const std::string& bytes, std::size_t i, char32_t& c) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = at(i);
    const std::size_t left = bytes.size() - i;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    // 0xC0 and 0xC1 are left out as lead bytes because they could only begin overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !IsContinuation(at(i + 1))) return 0;
        c = (char32_t(b0 & 0x1F) << 6) | (at(i + 1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !IsContinuation(at(i + 1)) || !IsContinuation(at(i + 2))) return 0;
        c = (char32_t(b0 & 0x0F) << 12) | (char32_t(at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
        // E0 80 80 would give 0, an overlong form, and ED A0 80 would give 0xD800. Accepting
        // surrogates here would make them collide with the escapes.
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !IsContinuation(at(i + 1)) || !IsContinuation(at(i + 2)) || !IsContinuation(at(i + 3))) {
            return 0;
        }
        c = (char32_t(b0 & 0x07) << 18) | (char32_t(at(i + 1) & 0x3F) << 12) | (char32_t(at(i + 2) & 0x3F) << 6) |
            (at(i + 3) & 0x3F);
        if (c < 0x10000 || c > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

std::string NativeText(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == 4, "POSIX wide text is UTF-32");
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const auto c = static_cast<char32_t>(static_cast<std::uint32_t>(w));
        // Must come before the surrogate test, which covers this range as well and would turn the
        // escaped bytes into "?".
        if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out += static_cast<char>(c - kEscapeBase);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            out += '?';
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string NativePath(const std::wstring& path) {
    // A system call would stop at the null and act on a shorter path. The empty result tells the
    // caller that there is no usable path.
    if (path.find(L'\0') != std::wstring::npos) return std::string();
    return NativeText(path);
}

std::wstring FromNative(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        const std::size_t n = DecodeOne(bytes, i, c);
        if (n == 0) {
            // Only the lead byte is escaped; what follows is looked at anew.
            out += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[i]));
            // For the bytes C3 28 the first becomes 0xDCC3 and 28 is then decoded as "(", so a
            // valid character after a bad byte is kept.
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
            i += n;
        }
    }
    return out;
}

}  // namespace zunda

// POSIX names and text files: any bytes survive the decode and the encode
// unchanged, a byte is escaped only where no well-formed UTF-8 sequence
// begins, and wide text of Unicode scalar values survives the other way.
#include "fuzz/fuzz_input.h"
#include "platform/posix/text_encoding.h"

namespace zunda {
namespace {

constexpr std::uint32_t kEscapeFirst = 0xDC80;
constexpr std::uint32_t kEscapeLast = 0xDCFF;

// Length of the well-formed UTF-8 sequence at bytes[i], 0 for none, by the
// table of well-formed byte sequences of the Unicode standard.
std::size_t WellFormedLength(const std::string& bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0x100u; };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = at(i), b1 = at(i + 1), b2 = at(i + 2), b3 = at(i + 3);
    if (b0 <= 0x7F) return 1;
    if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (in(b0, 0xE0, 0xEF)) return in(b1, lo, hi) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (in(b0, 0xF0, 0xF4)) return in(b1, lo, hi) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

std::size_t Utf8Length(std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool IsScalar(std::uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

void CheckBytes(const std::string& bytes) {
    const std::wstring wide = FromNative(bytes);
    FUZZ_CHECK(NativeText(wide) == bytes);
    std::size_t i = 0;
    for (const wchar_t w : wide) {
        const auto c = static_cast<std::uint32_t>(w);
        FUZZ_CHECK(i < bytes.size());
        if (c >= kEscapeFirst && c <= kEscapeLast) {
            FUZZ_CHECK(static_cast<unsigned char>(bytes[i]) == c - 0xDC00);
            FUZZ_CHECK(WellFormedLength(bytes, i) == 0);
            ++i;
        } else {
            FUZZ_CHECK(IsScalar(c));
            FUZZ_CHECK(WellFormedLength(bytes, i) == Utf8Length(c));
            i += Utf8Length(c);
        }
    }
    FUZZ_CHECK(i == bytes.size());
}

void CheckWide(const std::wstring& wide) {
    const std::string bytes = NativeText(wide);
    std::size_t expected = 0;
    bool scalarsOnly = true;
    for (const wchar_t w : wide) {
        const auto c = static_cast<std::uint32_t>(w);
        if (c >= kEscapeFirst && c <= kEscapeLast) {
            expected += 1;
            scalarsOnly = false;
        } else if (!IsScalar(c)) {
            expected += 1;  // "?"
            scalarsOnly = false;
        } else {
            expected += Utf8Length(c);
        }
    }
    FUZZ_CHECK(bytes.size() == expected);
    if (scalarsOnly) FUZZ_CHECK(FromNative(bytes) == wide);
    // Whatever the wide text was, its bytes are a fixed point of the trip.
    FUZZ_CHECK(NativeText(FromNative(bytes)) == bytes);
}

}  // namespace
}  // namespace zunda

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zunda;
    CheckBytes(std::string(reinterpret_cast<const char*>(data), size));
    CheckWide(fuzz::WideText(data, size));
    return 0;
}

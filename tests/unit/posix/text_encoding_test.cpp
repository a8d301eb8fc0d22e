/*
 * Checks the conversion between native byte strings and wide text in both directions. Valid UTF-8
 * becomes its characters, while a byte outside any valid sequence becomes one wide value, 0xDC00
 * plus the byte, so 0xFF turns into 0xDCFF and back. A table pins known pairs, a loop over byte
 * pairs checks that nothing is lost on the way there and back, and the last test takes wide values
 * that have no byte form.
 */
#include "platform/posix/text_encoding.h"

#include "gtest/gtest.h"

namespace zunda {
namespace {

TEST(TextEncoding, DecodesValidUtf8AndEscapesEveryOtherByte) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"plain", L"plain"},
        {"\xC3\xA9", L"\u00E9"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xFF", L"\xDCFF"},
        {"a\xC3", L"a\xDCC3"},                           // cut short at the end
        {"\xE2\x82x", L"\xDCE2\xDC82x"},                 // cut short before ASCII
        {"\xC0\xAF", L"\xDCC0\xDCAF"},                   // overlong "/"
        {"\xE0\x80\xAF", L"\xDCE0\xDC80\xDCAF"},         // overlong, three bytes
        {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},         // a surrogate
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},  // beyond U+10FFFF
        {"\x80\xC3\xA9", L"\xDC80\u00E9"},               // stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromNative(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(NativeText(c.wide), c.bytes) << c.bytes;
    }
}

TEST(TextEncoding, EveryTwoByteSequenceSurvivesTheRoundTrip) {
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The trailing 0x80 can complete a sequence or stray: E2 82 80 is one character, while
            // C3 A9 80 leaves a byte to escape. The list constructor also keeps a zero second
            // byte.
            const std::string bytes{static_cast<char>(a), static_cast<char>(b), static_cast<char>(0x80)};
            ASSERT_EQ(NativeText(FromNative(bytes)), bytes) << a << " " << b;
        }
    }
}

TEST(TextEncoding, CharactersUtf8CannotCarryBecomeQuestionMarks) {
    EXPECT_EQ(NativeText(std::wstring(1, static_cast<wchar_t>(0xD800))), "?");
    // One below 0xDC80, the lowest escape, since bytes under 0x80 are plain ASCII.
    EXPECT_EQ(NativeText(std::wstring(1, static_cast<wchar_t>(0xDC7F))), "?");
    EXPECT_EQ(NativeText(std::wstring(1, static_cast<wchar_t>(0x110000))), "?");
}

}  // namespace
}  // namespace zunda

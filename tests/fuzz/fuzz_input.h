// What the fuzz targets share: the fixed rule that turns input bytes into
// wide text, and a check that stays on in every build type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zunda::fuzz {

// Every byte is the character of its value (Latin-1), so that hand-made seeds
// are plain text; the byte 0xFF takes the next sizeof(wchar_t) bytes, lowest
// first, as one character of any value, so that every wchar_t can appear. A
// 0xFF with too few bytes after it stands for itself.
inline constexpr std::uint8_t kWideEscape = 0xFF;

// Reads one character at data[i] and moves i past it.
inline wchar_t NextWide(const std::uint8_t* data, std::size_t size, std::size_t& i) {
    if (data[i] == kWideEscape && size - i > sizeof(wchar_t)) {
        std::uint32_t value = 0;
        for (std::size_t k = sizeof(wchar_t); k > 0; --k) value = (value << 8) | data[i + k];
        i += 1 + sizeof(wchar_t);
        return static_cast<wchar_t>(value);
    }
    return static_cast<wchar_t>(data[i++]);
}

inline std::wstring WideText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i < size;) text += NextWide(data, size, i);
    return text;
}

// The input cut at every plain byte `separator` into wide fields; an escaped
// character of that value does not cut. There is always at least one field.
inline std::vector<std::wstring> WideFields(const std::uint8_t* data, std::size_t size, std::uint8_t separator) {
    std::vector<std::wstring> fields(1);
    for (std::size_t i = 0; i < size;) {
        if (data[i] == separator) {
            fields.emplace_back();
            ++i;
        } else {
            fields.back() += NextWide(data, size, i);
        }
    }
    return fields;
}

[[noreturn]] inline void CheckFailed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace zunda::fuzz

// assert() is gone under NDEBUG; a fuzz target must abort in every build.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::zunda::fuzz::CheckFailed(__FILE__, __LINE__, #condition))

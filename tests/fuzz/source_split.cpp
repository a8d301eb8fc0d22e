// The source split and the target codes on any text, in both path styles. The
// input is the full source, an LF byte, and the target; the target is also
// substituted from the raw source text, as an arbitrary source directory.
#include <algorithm>

#include "app/job_run.h"
#include "fuzz/fuzz_input.h"
#include "platform/paths.h"

namespace zunda {
namespace {

bool HasDelimiter(const std::wstring& text, const PathStyle& style) {
    return std::any_of(text.begin(), text.end(), [&style](wchar_t c) { return IsDelimiter(c, style); });
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

SourceSplit CheckSplit(const std::wstring& full, const PathStyle& style) {
    const SourceSplit split = SplitSource(full, style);
    // The mask is the last component: the whole text when nothing delimits it.
    FUZZ_CHECK(split.mask == LastComponent(full, style));
    FUZZ_CHECK(!HasDelimiter(split.mask, style));
    const std::size_t at = LastDelimiter(full, style);
    if (at == std::wstring::npos) {
        FUZZ_CHECK(split.directory.empty());
        return split;
    }
    // The directory is what stands before the delimiter, give or take one
    // delimiter at its end.
    FUZZ_CHECK(StartsWith(full, split.directory));
    FUZZ_CHECK(split.directory.size() + 1 >= at && split.directory.size() <= at + 1);
    if (full[at] == L':') FUZZ_CHECK(split.directory == full.substr(0, at + 1));
    // On POSIX the root stays "/".
    if (!style.windows) FUZZ_CHECK(!split.directory.empty());
    return split;
}

std::size_t Codes(const std::wstring& text) { return std::count(text.begin(), text.end(), L'='); }

void CheckTarget(const std::wstring& target, const std::wstring& sourceDir, const PathStyle& style) {
    const std::wstring result = SubstituteTarget(target, sourceDir, style);
    // Each code brings in at most the source directory and "(#)" with a
    // drive letter and a separator.
    FUZZ_CHECK(result.size() <= target.size() + 3 * sourceDir.size() + 5);
    const std::size_t before = Codes(target);
    if (before == 0) {
        // Without codes only one trailing separator goes, and never the
        // POSIX root.
        std::wstring expected = target;
        const bool root = !style.windows && target.size() == 1;
        if (!expected.empty() && expected.back() == style.separator && !root) expected.pop_back();
        FUZZ_CHECK(result == expected);
    } else if (Codes(sourceDir) == 0) {
        // Each of the three codes goes at most once, and "=" always finds one.
        const std::size_t after = Codes(result);
        FUZZ_CHECK(after < before && after + 6 >= before);
    }
}

}  // namespace
}  // namespace zunda

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zunda;
    const std::vector<std::wstring> fields = fuzz::WideFields(data, size, '\n');
    const std::wstring& full = fields[0];
    const std::wstring target = fields.size() > 1 ? fields[1] : std::wstring(L"===");
    for (const PathStyle* style : {&WindowsStyle(), &PosixStyle()}) {
        const SourceSplit split = CheckSplit(full, *style);
        CheckTarget(target, split.directory, *style);
        CheckTarget(target, full, *style);
    }
    return 0;
}

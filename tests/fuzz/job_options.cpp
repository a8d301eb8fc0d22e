// The option codes on any string: the settings depend only on which codes
// occur, every flag is set whatever the settings held before, and the
// implications between codes always hold.
#include "app/job_options.h"
#include "fuzz/fuzz_input.h"

namespace zunda {
namespace {

// RunDate, RunDateTime and TargetDir are left out: the parser must not touch them, and the target
// checks them separately.
bool SameFlags(const JobSettings& a, const JobSettings& b) {
    return a.Refresh == b.Refresh && a.AddNew == b.AddNew && a.CopyAll == b.CopyAll && a.Mirror == b.Mirror &&
           a.DatedTargetDir == b.DatedTargetDir && a.DatedFileNames == b.DatedFileNames &&
           a.Bidirectional == b.Bidirectional && a.Recurse == b.Recurse && a.AskBeforeRun == b.AskBeforeRun &&
           a.KeepVersionsInDir == b.KeepVersionsInDir && a.KeepVersionsBeside == b.KeepVersionsBeside &&
           a.SaveReport == b.SaveReport && a.WaitForEnter == b.WaitForEnter && a.TestOnly == b.TestOnly &&
           a.PromptEachFile == b.PromptEachFile && a.FoldersOnly == b.FoldersOnly &&
           a.IncludeHidden == b.IncludeHidden && a.Quiet == b.Quiet &&
           a.ExcludeMissingTargetDirs == b.ExcludeMissingTargetDirs && a.UseRecycleBin == b.UseRecycleBin &&
           a.StampKind == b.StampKind && a.SearchAttributes == b.SearchAttributes;
}

// Settings as a previous job may have left them: every flag the other way.
JobSettings LeftOver() {
    JobSettings s;
    for (bool* flag : {&s.Refresh, &s.AddNew, &s.CopyAll, &s.Mirror, &s.DatedTargetDir, &s.DatedFileNames,
                       &s.Bidirectional, &s.Recurse, &s.AskBeforeRun, &s.KeepVersionsInDir, &s.KeepVersionsBeside,
                       &s.SaveReport, &s.WaitForEnter, &s.TestOnly, &s.PromptEachFile, &s.FoldersOnly,
                       &s.IncludeHidden, &s.Quiet, &s.ExcludeMissingTargetDirs, &s.UseRecycleBin}) {
        *flag = true;
    }
    // Neither this value nor the one below is a result the target accepts, so a field that the
    // parser forgot to reset shows up.
    s.StampKind = L'x';
    s.SearchAttributes = 0xFFFFFFFFu;
    s.RunDate = L"date";
    s.RunDateTime = L"date time";
    s.TargetDir = L"target";
    return s;
}

bool IsCode(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'4'; }

}  // namespace
}  // namespace zunda

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zunda;
    // The same options are parsed three times: into fresh settings, into used ones and reduced to
    // their codes. All three must agree before the rules between the flags are checked on the
    // first result.
    const std::wstring options = fuzz::WideText(data, size);

    JobSettings s;
    const std::wstring upper = ParseJobOptions(options, s);
    FUZZ_CHECK(upper.size() == options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        const wchar_t c = options[i];
        // Only a to z change; a letter such as é stays as it is. The equal length checked above
        // makes the index valid in both strings.
        FUZZ_CHECK(upper[i] == ((c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c));
    }

    JobSettings before = LeftOver();
    FUZZ_CHECK(ParseJobOptions(options, before) == upper);
    FUZZ_CHECK(SameFlags(before, s));
    FUZZ_CHECK(before.RunDate == L"date" && before.RunDateTime == L"date time" && before.TargetDir == L"target");

    // Only the code characters count, in either case, wherever they stand.
    std::wstring codes;
    // For example "r-4 x" comes back as "R-4 X" and is reduced to "R4X".
    for (const wchar_t c : upper) {
        if (IsCode(c)) codes += c;
    }
    JobSettings fromCodes;
    // The codes are upper case already, so they must come back unchanged.
    FUZZ_CHECK(ParseJobOptions(codes, fromCodes) == codes);
    FUZZ_CHECK(SameFlags(fromCodes, s));

    // This holds for an empty string too: one of the two is set even without any code.
    FUZZ_CHECK(s.Refresh || s.AddNew);
    // "!a || b" reads as "a implies b". Together with the next check, DatedFileNames leads to
    // CopyAll and from there to both Refresh and AddNew.
    FUZZ_CHECK(!(s.Mirror || s.CopyAll || s.DatedTargetDir) || (s.Refresh && s.AddNew));
    FUZZ_CHECK(!s.DatedFileNames || s.CopyAll);
    FUZZ_CHECK(!(s.Mirror && s.Bidirectional));
    FUZZ_CHECK(!s.FoldersOnly || s.Recurse);
    FUZZ_CHECK(!s.TestOnly || s.WaitForEnter);
    FUZZ_CHECK(!(s.PromptEachFile && s.Quiet));
    FUZZ_CHECK(!(s.KeepVersionsInDir && (s.Bidirectional || s.KeepVersionsBeside)));
    FUZZ_CHECK(s.StampKind == L'@' || s.StampKind == L'4');
    FUZZ_CHECK(s.SearchAttributes == (s.IncludeHidden ? 0x27u : 0x20u));
    // The flag is on unless a Z occurs; searching upper covers the small letter as well.
    FUZZ_CHECK(s.UseRecycleBin == (upper.find(L'Z') == std::wstring::npos));
    return 0;
}

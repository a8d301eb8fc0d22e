#include "fileops/old_versions.h"

#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/file_age.h"

namespace zunda {

const wchar_t* const kOldVersionMarker = L"@bak@";

std::wstring OldVersionNameBeside(const std::wstring& path, const std::wstring& stamp, const PathStyle& style) {
    std::size_t dot = path.rfind(L'.');
    const std::size_t delimiter = LastDelimiter(path, style);
    if (dot != std::wstring::npos && delimiter != std::wstring::npos && delimiter > dot) dot = std::wstring::npos;
    if (dot == std::wstring::npos) return path + kOldVersionMarker + stamp;
    return path.substr(0, dot) + kOldVersionMarker + stamp + path.substr(dot);
}

namespace {

std::wstring StampDirectory(const std::wstring& directory, const std::wstring& stamp, const PathStyle& style) {
    const std::wstring sep(1, style.separator);
    return directory + sep + kOldVersionMarker + sep + L"[" + stamp + L"]";
}

// Splits at the last separator; the directory part of "/x" is "".
void SplitLast(const std::wstring& path, const PathStyle& style, std::wstring& directory, std::wstring& name) {
    const std::size_t at = path.rfind(style.separator);
    if (at == std::wstring::npos) {
        directory.clear();
        name = path;
    } else {
        directory = path.substr(0, at);
        name = path.substr(at + 1);
    }
}

}  // namespace

std::wstring OldVersionPathInDir(const std::wstring& path, const std::wstring& stamp, const PathStyle& style) {
    std::wstring directory, name;
    SplitLast(path, style, directory, name);
    return StampDirectory(directory, stamp, style) + style.separator + name;
}

bool KeepOldVersionBeside(RunState& run, const std::wstring& path, wchar_t stampKind) {
    if (!IsExistingFile(run.os, path)) return true;
    // A time outside the packed range still gets its old version, under the
    // run's own stamp.
    const auto age = FileAge(run.os, path);
    const std::wstring stamp = age ? FormatFileAge(*age, stampKind) : RunStamp(run.settings, stampKind);
    const std::wstring kept = OldVersionNameBeside(path, stamp, run.style());
    if (IsExistingFile(run.os, kept)) DeletePath(run, kept);
    if (!run.os.MoveEntry(path, kept)) return false;
    if (!run.settings.Quiet) run.console.WriteLine(L"\r  ^" + kept);
    return true;
}

bool KeepOldVersionInDir(RunState& run, const std::wstring& path, wchar_t stampKind) {
    const PathStyle& style = run.style();
    const std::wstring& stamp = RunStamp(run.settings, stampKind);
    std::wstring directory, name;
    SplitLast(path, style, directory, name);
    const std::wstring stampDir = StampDirectory(directory, stamp, style);
    const std::wstring kept = stampDir + style.separator + name;
    if (IsExistingFile(run.os, kept) || IsExistingDirectory(run.os, kept)) {
        DeletePath(run, kept);
    } else if (!IsExistingDirectory(run.os, stampDir)) {
        run.os.MakeDirectory(directory + style.separator + kOldVersionMarker);
        run.os.MakeDirectory(stampDir);
    }
    if (!run.os.MoveEntry(path, kept)) return false;
    if (!run.settings.Quiet) run.console.WriteLine(L"\r  ^" + kept);
    return true;
}

}  // namespace zunda

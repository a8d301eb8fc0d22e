/*
 * Moves a target entry to a stamped name so that its path becomes free. One way renames a file
 * beside itself, stamped with its own age; the other moves the entry into a directory named after
 * the run's stamp. Both work out the new name, remove an earlier holder of it and then move, and
 * the move's result decides what the caller is told.
 */
#include "fileops/old_versions.h"

#include "fileops/file_age.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"

namespace zunda {

const wchar_t* const kOldVersionMarker = L"@bak@";

std::wstring OldVersionNameBeside(const std::wstring& path, const std::wstring& stamp, const PathStyle& style) {
    std::size_t dot = path.rfind(L'.');
    const std::size_t delimiter = LastDelimiter(path, style);
    // A dot before the last delimiter belongs to a directory: "/a.b/file" has no extension and
    // becomes "/a.b/file@bak@" plus the stamp.
    if (dot != std::wstring::npos && delimiter != std::wstring::npos && delimiter > dot) dot = std::wstring::npos;
    if (dot == std::wstring::npos) return path + kOldVersionMarker + stamp;
    // The extension stays last: "/d/a.txt" becomes "/d/a@bak@", the stamp, then ".txt".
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

KeptVersion KeepOldVersionBeside(Platform& os, const std::wstring& path, const std::wstring& runStamp,
                                 DateStamp stampKind, Removal removal) {
    if (!IsExistingFile(os, path)) return {true, L""};
    // A time outside the packed range still gets its old version, under the
    // run's own stamp.
    const auto age = FileAge(os, path);
    const std::wstring stamp = age ? FormatFileAge(*age, stampKind) : runStamp;
    const std::wstring kept = OldVersionNameBeside(path, stamp, os.Style());
    // With a date-only stamp, versions of a file last written on the same day share one name, so
    // the later replaces the earlier.
    if (IsExistingFile(os, kept)) DeletePath(os, kept, removal);
    // The default result has pathFree false, so the caller can tell that the entry was not moved.
    if (!os.MoveEntry(path, kept)) return {};
    return {true, kept};
}

KeptVersion KeepOldVersionInDir(Platform& os, const std::wstring& path, const std::wstring& runStamp,
                                Removal removal) {
    const PathStyle& style = os.Style();
    std::wstring directory, name;
    SplitLast(path, style, directory, name);
    const std::wstring stampDir = StampDirectory(directory, runStamp, style);
    const std::wstring kept = stampDir + style.separator + name;
    // When the kept name already exists, its stamp directory does too, so nothing has to be made.
    if (IsExistingFile(os, kept) || IsExistingDirectory(os, kept)) {
        DeletePath(os, kept, removal);
    } else if (!IsExistingDirectory(os, stampDir)) {
        // The outer directory comes first because the stamp directory lies in it. Neither result
        // is checked; if the stamp directory is not there afterwards, the move fails and reports
        // it.
        os.MakeDirectory(directory + style.separator + kOldVersionMarker);
        os.MakeDirectory(stampDir);
    }
    if (!os.MoveEntry(path, kept)) return {};
    return {true, kept};
}

}  // namespace zunda

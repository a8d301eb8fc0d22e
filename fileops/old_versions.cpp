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

std::wstring StampName(const std::wstring& stamp) { return L"[" + stamp + L"]"; }

std::wstring StampDirectory(const std::wstring& directory, const std::wstring& stamp, const PathStyle& style) {
    const std::wstring sep(1, style.separator);
    return directory + sep + kOldVersionMarker + sep + StampName(stamp);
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

// "@bak@" and the stamp directory in it, opened or made, both within the
// bounds; null when either cannot be had.
TargetDirectory* StampDirectoryOf(Platform& os, TargetDirectory& dir, const std::wstring& runStamp,
                                  const TargetBounds& bounds, OldVersionsDirectory& versions, KeptVersion& kept) {
    if (versions.stamp) return versions.stamp.get();
    if (versions.refused) return nullptr;
    const PathStyle& style = os.Style();
    std::unique_ptr<TargetDirectory> marker;
    Error error = Error::None;
    TargetBounds::Opened opened = bounds.Open(os, dir, kOldVersionMarker, true, marker, error);
    std::wstring refused = JoinPath(dir.Path(), kOldVersionMarker, style);
    if (opened == TargetBounds::Opened::Inside) {
        opened = bounds.Open(os, *marker, StampName(runStamp), true, versions.stamp, error);
        refused = JoinPath(refused, StampName(runStamp), style);
    }
    if (opened == TargetBounds::Opened::Refused) {
        versions.refused = true;
        kept.refusedLink = refused;
    }
    return versions.stamp.get();
}

}  // namespace

std::wstring OldVersionPathInDir(const std::wstring& path, const std::wstring& stamp, const PathStyle& style) {
    std::wstring directory, name;
    SplitLast(path, style, directory, name);
    return StampDirectory(directory, stamp, style) + style.separator + name;
}

KeptVersion KeepOldVersionBeside(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                                 const std::wstring& runStamp, DateStamp stampKind, Removal removal) {
    if (!IsExistingFile(os, path)) return {true, L"", L""};
    // A time outside the packed range still gets its old version, under the
    // run's own stamp.
    const auto age = FileAge(os, path);
    const std::wstring stamp = age ? FormatFileAge(*age, stampKind) : runStamp;
    const std::wstring kept = OldVersionNameBeside(path, stamp, os.Style());
    const std::wstring keptName = OldVersionNameBeside(name, stamp, os.Style());
    if (IsExistingFile(os, kept)) DeletePath(os, dir, keptName, kept, removal);
    if (os.MoveEntry(dir, name, dir, keptName) != Error::None) return {};
    return {true, kept, L""};
}

KeptVersion KeepOldVersionInDir(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                                const std::wstring& runStamp, Removal removal, const TargetBounds& bounds,
                                OldVersionsDirectory& versions) {
    KeptVersion outcome;
    TargetDirectory* stampDir = StampDirectoryOf(os, dir, runStamp, bounds, versions, outcome);
    if (stampDir == nullptr) return outcome;
    const std::wstring kept = OldVersionPathInDir(path, runStamp, os.Style());
    DeletePath(os, *stampDir, name, kept, removal);
    if (os.MoveEntry(dir, name, *stampDir, name) != Error::None) return outcome;
    outcome.pathFree = true;
    outcome.keptPath = kept;
    return outcome;
}

bool RestoreOldVersion(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& keptPath,
                       bool inDir, OldVersionsDirectory& versions) {
    if (inDir && !versions.stamp) return false;
    TargetDirectory& from = inDir ? *versions.stamp : dir;
    return os.MoveEntry(from, LastComponent(keptPath, os.Style()), dir, name) == Error::None;
}

}  // namespace zunda

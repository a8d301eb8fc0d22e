#include "sync/letter_case.h"

#include <algorithm>
#include <cwctype>

#include "sync/directory_search.h"

namespace zunda {

namespace {

// Every entry: files, directories, hidden and system ones.
constexpr std::uint32_t kEveryEntryMask = AttrHidden | AttrSystem | AttrDirectory;

// A file system that ignores letter case takes the new name for the old
// one's own entry: a move straight to it is refused as "already there", or
// does nothing. Through a name of its own, in two moves, it works on each.
bool RenameByCase(Platform& os, TargetDirectory& dir, const std::wstring& from, const std::wstring& to) {
    const std::wstring between = to + L".~rename";
    if (os.MoveEntry(dir, from, dir, between) != Error::None) return false;
    // Through FUSE the kernel keeps the entry looked up under the new name
    // for about a second after it moved (exFAT under Wine): taken, until then.
    for (int tries = 0; tries < 30; ++tries) {
        const Error moved = os.MoveEntry(dir, between, dir, to);
        if (moved == Error::None) return true;
        if (moved != Error::Exists) break;
        os.Pause(100);
    }
    os.MoveEntry(dir, between, dir, from);
    return false;
}

}  // namespace

std::wstring Folded(const std::wstring& name) {
    std::wstring folded = name;
    for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return folded;
}

void SourceNames::Read() {
    read_ = true;
    DirectorySearch search(os_, directory_, L"*.*", kEveryEntryMask);
    DirEntry entry;
    while (search.Next(entry)) {
        if (!IsDotEntry(entry.name)) byFolded_[Folded(entry.name)].push_back(entry.name);
    }
    complete_ = !search.Failed();
}

const std::vector<std::wstring>& SourceNames::Like(const std::wstring& name) {
    if (!read_) Read();
    static const std::vector<std::wstring> none;
    const auto found = byFolded_.find(Folded(name));
    return found == byFolded_.end() ? none : found->second;
}

bool SourceNames::Complete() {
    if (!read_) Read();
    return complete_;
}

bool FollowRenameByCase(const PassContext& job, TargetDirectory* dir, const std::wstring& path, SourceNames& source,
                        const std::wstring& name, Presence kind) {
    // A dated copy's name is not the source's own.
    if (dir == nullptr || (kind == Presence::File && job.settings.DatedFileNames)) return false;
    const std::wstring listed = dir->ListedName(name);
    if (listed.empty() || Folded(listed) != Folded(name)) return false;
    if (PresenceIn(job.os, *dir, path, listed) != kind) return false;
    // Only the source's own listing tells its names apart where it ignores
    // letter case too.
    const std::vector<std::wstring>& like = source.Like(name);
    if (!source.Complete() || std::find(like.begin(), like.end(), listed) != like.end()) return false;
    return job.settings.TestOnly || RenameByCase(job.os, *dir, listed, name);
}

bool CopyOfOtherCase(TargetLevel& level, SourceNames& source, const std::wstring& name) {
    // Where letter case tells names apart no other name finds this entry,
    // and the source need not be listed.
    if (level.dir == nullptr || level.dir->TellsCaseApart(name)) return false;
    for (const std::wstring& other : source.Like(name)) {
        if (other != name && level.dir->ListedName(other) == name) return true;
    }
    return false;
}

}  // namespace zunda

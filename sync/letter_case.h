// Names that differ only in letter case, where the target ignores it: a
// source entry renamed by case is followed in the target, and the copy it
// left is never taken for an entry the source lacks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "fileops/path_tests.h"
#include "sync/pass_context.h"
#include "sync/target_steps.h"

namespace zunda {

// The name in small letters: names a file system that ignores letter case
// takes for one are equal here.
std::wstring Folded(const std::wstring& name);

// The names a source directory lists, by their folded form; read at the
// first need, once.
class SourceNames {
public:
    SourceNames(Platform& os, const std::wstring& directory) : os_(os), directory_(directory) {}

    // The names equal to this one but for letter case, itself among them
    // when it is there.
    const std::vector<std::wstring>& Like(const std::wstring& name);
    // False when the listing stopped short of its end.
    bool Complete();

private:
    void Read();

    Platform& os_;
    const std::wstring& directory_;
    bool read_ = false;
    bool complete_ = true;
    std::unordered_map<std::wstring, std::vector<std::wstring>> byFolded_;
};

// The target entry found for a source name is listed under another name,
// one that differs only in letter case. When it is of the source entry's
// kind (a file, or a directory) and the source holds no entry of that very
// name, the user renamed it: the entry in the target directory (at path)
// takes the source's name (a test run changes nothing), and true says that it
// is that name's copy now. False when it is another name's (a clash), or the
// rename failed.
bool FollowRenameByCase(const PassContext& job, TargetDirectory* dir, const std::wstring& path, SourceNames& source,
                        const std::wstring& name, Presence kind);

// Whether the target entry of that name is found for a source name that
// differs from it only in letter case: the copy of that source entry, kept by
// the mirror.
bool CopyOfOtherCase(TargetLevel& level, SourceNames& source, const std::wstring& name);

}  // namespace zunda

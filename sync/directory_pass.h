#pragma once

#include <string>

#include "sync/pass_context.h"

namespace zunda {

// One level: the mirror pass when mirroring, then the files of mask M in
// source directory S, each decided, asked for, kept and copied to target
// directory T; then, with recursion, every subdirectory depth-first. A "Q"
// at a prompt ends the pass at once and is returned.
Flow DirectoryPass(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                   const std::wstring& target);

// The target name of a dated copy: base + "@" + stamp + extension.
std::wstring DatedFileName(const std::wstring& name, const std::wstring& stamp);

}  // namespace zunda

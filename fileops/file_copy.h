// Copying one file: contents in 32768-byte blocks with progress dots, then
// its time stamp and attributes; and unlocking a protected target first.
#pragma once

#include <cstdint>
#include <string>

#include "app/run_state.h"

namespace zunda {

enum CopyResult : std::int32_t {
    CopyDone = 0,
    CopyReadFailed = -2,
    CopyTargetFailed = -101,
    CopyWriteFailed = -102,
    CopySamePath = -255,
};

constexpr std::size_t kCopyBlock = 32768;
constexpr unsigned kBlocksPerDot = 32;
// What one read, write or kernel copy moves at most: 32 blocks.
constexpr std::size_t kCopyChunk = kCopyBlock * kBlocksPerDot;

// Copies source to target. The new contents go into a hidden temporary file
// beside the target and take the target's place only when complete, so a
// failed copy leaves the old target exactly as it was. bytes is the count
// written (meaningful with CopyDone; unchanged with CopySamePath).
// targetMayBeFile false says the caller has just found no file at the
// target, so it cannot be the source under another name.
CopyResult CopyFileContents(RunState& run, const std::wstring& source, const std::wstring& target, double& bytes,
                            bool targetMayBeFile = true);

// Gives the open new copy the source's last-write time, brought to the
// two-second local form, and the source's attributes. Failures are silent.
void CopyFileStamp(Platform& os, const std::wstring& source, FileHandle sourceFile, const SourceInfo& info,
                   FileHandle targetFile, const std::wstring& targetPath);

// Clears hidden, system and read-only on an existing target file so that it
// can be replaced, with a notice. Returns 0 or the platform's error code.
// isFile, when given, tells whether a file stood at the path.
int ResetFileAttributes(RunState& run, const std::wstring& path, bool* isFile = nullptr);


}  // namespace zunda

// Copying one file: contents in 32768-byte blocks with progress dots, then
// its time stamp and attributes; and unlocking a protected target first.
// Nothing here writes to the console: outcomes are returned, progress goes
// through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace zunda {

// Each failure with the code the rules give it.
enum class CopyResult : std::int32_t {
    CopyDone = 0,
    // Copied, but the target did not keep the source's time.
    CopyTimeNotKept = 1,
    CopyReadFailed = -2,
    CopyTargetFailed = -101,
    CopyWriteFailed = -102,
    CopySamePath = -255,
    // Not copied ahead: the file is left to be copied in the walk's order.
    CopyLeftToOrder = -300,
};

struct CopyOutcome {
    CopyResult result = CopyResult::CopyDone;
    // Bytes written (meaningful with CopyDone).
    double bytes = 0;
};

constexpr std::size_t kCopyBlock = 32768;
constexpr unsigned kBlocksPerDot = 32;
// What one read, write or kernel copy moves at most: 32 blocks.
constexpr std::size_t kCopyChunk = kCopyBlock * kBlocksPerDot;

// Called once for every progress dot.
using ProgressDot = std::function<void()>;

// Copies source to target. The new contents go into a hidden temporary file
// beside the target and take the target's place only when complete, so a
// failed copy leaves the old target exactly as it was.
// targetMayBeFile false says the caller has just found no file at the
// target, so it cannot be the source under another name.
CopyOutcome CopyFileContents(Platform& os, const std::wstring& source, const std::wstring& target,
                             const ProgressDot& dot, bool targetMayBeFile = true);

// What CopyFileStamp gave the copy: no time (the source's has no packed
// form), or the stamp and whether SetTime took it.
struct GivenStamp {
    bool timed = false;
    bool set = false;
    FileTime stamp = 0;
};

// How a copy made ahead of the walk is made: files larger than largestFile
// are left to the walk; unnamed asks for a new file that has no name until
// it is put in place, so that a killed run leaves nothing of it (where the
// file system cannot, the file is left to the walk too).
struct CopyPlan {
    std::uint64_t largestFile = UINT64_MAX;
    bool unnamed = false;
};

// A complete copy of the source (result CopyDone) not yet in its target's
// place: a closed temporary file at tempPath, or an open unnamed file.
struct PreparedCopy {
    CopyResult result = CopyResult::CopyDone;
    double bytes = 0;
    std::uint64_t dots = 0;  // progress dots the copy made
    std::wstring tempPath;
    FileHandle unnamed = kNoFile;
    GivenStamp stamp;
    bool timeKept = true;
    bool unnamedRefused = false;  // the file system makes no unnamed files
};

// CopyFileContents in two steps: the copy into a file of its own, which
// changes nothing a user sees and may run on a worker thread, and putting it
// in place. A prepared copy that is not placed is discarded.
PreparedCopy PrepareCopy(Platform& os, const std::wstring& source, const std::wstring& target, const ProgressDot& dot,
                         bool targetMayBeFile, const CopyPlan& plan);
CopyOutcome PlaceCopy(Platform& os, PreparedCopy& copy, const std::wstring& target);
void DiscardCopy(Platform& os, PreparedCopy& copy);

// Gives the open new copy the source's last-write time, brought to the
// two-second local form, and the source's attributes. Attributes that cannot
// be set are silent; whether the time holds is for the caller to confirm.
GivenStamp CopyFileStamp(Platform& os, const std::wstring& source, FileHandle sourceFile, const SourceInfo& info,
                         FileHandle targetFile, const std::wstring& targetPath);

// What the unlocking of a target did: whether a file stood there, and whether
// its hidden, system or read-only attribute was cleared (with the platform's
// code: 0 or an error).
struct AttributeReset {
    bool isFile = false;
    bool reset = false;
    int result = 0;
};

// Clears hidden, system and read-only on an existing target file so that it
// can be replaced.
AttributeReset ResetFileAttributes(Platform& os, const std::wstring& path);

}  // namespace zunda

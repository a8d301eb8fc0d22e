// Copying one file: contents in 32768-byte blocks with progress dots, then
// its time stamp and attributes, into a temporary file that takes the
// target's place only when complete; and unlocking a protected target first.
// Nothing here writes to the console: outcomes are returned, progress goes
// through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fileops/temporary_file.h"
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

// What CopyFileStamp gave the copy: no time (the source's has no packed
// form), or the stamp and whether SetTime took it.
struct GivenStamp {
    bool timed = false;
    bool set = false;
    FileTime stamp = 0;
    // Confirmed already on the open copy: its placing need not look again.
    bool confirmed = false;
};

struct CopyOutcome {
    CopyResult result = CopyResult::CopyDone;
    // Bytes written (meaningful with CopyDone).
    double bytes = 0;
    // The time the copy was given, to be confirmed once it is in place.
    GivenStamp given;
};

constexpr std::size_t kCopyBlock = 32768;
constexpr unsigned kBlocksPerDot = 32;
// What one read, write or kernel copy moves at most: 32 blocks.
constexpr std::size_t kCopyChunk = kCopyBlock * kBlocksPerDot;

// Called once for every progress dot.
using ProgressDot = std::function<void()>;

// Whether the target path names the source itself under another spelling
// (a link, a hard link, letter case): such a file is never copied onto
// itself, nor moved away as an old version. targetMayBeFile false says the
// caller has just found no file at the target, so only the text counts.
bool IsSourceItself(Platform& os, const std::wstring& source, const std::wstring& target, bool targetMayBeFile);

// Copies source into the temporary file, with the source's time stamp and
// attributes: CopyDone when it is complete. It takes no place of its own. A
// source larger than largestFile is not copied (CopyLeftToOrder).
CopyOutcome CopyIntoTemporary(Platform& os, const std::wstring& source, TemporaryFile& temp, const ProgressDot& dot,
                              std::uint64_t largestFile = UINT64_MAX);

// Puts a complete copy in the place of the entry name of dir (where a
// vanishing one may come from another directory) and confirms its time: CopyDone, CopyTimeNotKept, or the result of a
// copy that could not take its place. nameTaken: the caller's look found
// an entry of that name.
CopyResult PutCopyInPlace(Platform& os, TargetDirectory& dir, TemporaryFile& temp, const std::wstring& name,
                          const GivenStamp& given, bool nameTaken = false);

// The whole copy of source to the entry name of dir (its path targetPath):
// the same-file test, the copy into a temporary file, and its taking the
// target's place, so a failed copy leaves the old target exactly as it was.
CopyOutcome CopyFileContents(Platform& os, const std::wstring& source, TargetDirectory& dir, const std::wstring& name,
                             const std::wstring& targetPath, const ProgressDot& dot, bool targetMayBeFile = true);

// How a copy made ahead of the walk is made: files larger than largestFile
// are left to the walk; vanishing asks for a new file that the system
// removes when the run dies before it is put in place, so that a killed run
// leaves nothing of it (where the file system cannot, the file is left to
// the walk too).
struct CopyPlan {
    std::uint64_t largestFile = UINT64_MAX;
    bool vanishing = false;
};

// A complete copy of the source (result CopyDone) not yet in its target's
// place: its temporary file in the target directory.
struct PreparedCopy {
    CopyResult result = CopyResult::CopyDone;
    double bytes = 0;
    std::uint64_t dots = 0;  // progress dots the copy made
    std::unique_ptr<TemporaryFile> temp;
    GivenStamp given;
    bool vanishingRefused = false;  // the file system makes no vanishing files
    bool replaces = false;          // the target's look found an entry
};

// CopyFileContents in two steps: the copy into a file of its own, which
// changes nothing a user sees and may run on a worker thread, and putting it
// in place as the entry name of dir. A prepared copy that is not placed is
// discarded when it goes (DiscardCopy at once).
PreparedCopy PrepareCopy(Platform& os, TargetDirectory& dir, const std::wstring& source, const std::wstring& name,
                         const std::wstring& targetPath, bool targetMayBeFile, const CopyPlan& plan);
CopyOutcome PlaceCopy(Platform& os, TargetDirectory& dir, PreparedCopy& copy, const std::wstring& name);
// PlaceCopy where nothing stands at the name, with no look before: nothing,
// and the copy kept, where something does or the platform cannot place it
// so.
std::optional<CopyOutcome> PlaceCopyIfFree(Platform& os, TargetDirectory& dir, PreparedCopy& copy,
                                           const std::wstring& name);
void DiscardCopy(PreparedCopy& copy);

// Gives the open new copy the source's last-write time, brought to the
// two-second local form, and the source's attributes. Attributes that cannot
// be set are silent; whether the time holds is for the caller to confirm.
GivenStamp CopyFileStamp(Platform& os, const SourceInfo& info, FileHandle targetFile);

// What the unlocking of a target did: whether a file stood there, and whether
// its hidden, system or read-only attribute was cleared (with what came of
// that).
struct AttributeReset {
    bool isFile = false;
    bool reset = false;
    Error result = Error::None;
};

// Clears hidden, system and read-only on an existing target file (the entry
// name of dir, its path given too) so that it can be replaced; with the
// attributes a look ahead found, without a look of its own.
AttributeReset ResetFileAttributes(Platform& os, TargetDirectory& dir, const std::wstring& name,
                                   const std::wstring& path, const std::uint32_t* lookedAhead = nullptr);

}  // namespace zunda

#include "fileops/file_copy.h"

#include <exception>
#include <vector>

#include "fileops/path_tests.h"
#include "platform/paths.h"

namespace zunda {

GivenStamp CopyFileStamp(Platform& os, const SourceInfo& info, FileHandle targetFile) {
    GivenStamp given;
    // A time without a packed form leaves the copy's own time.
    given.timed = info.haveTime && os.TwoSecondStamp(info.lastWrite, given.stamp);
    if (given.timed) given.set = os.SetTime(targetFile, given.stamp) == Error::None;
    os.CopyAttributes(info, targetFile);
    return given;
}

bool IsSourceItself(Platform& os, const std::wstring& source, const std::wstring& target, bool targetMayBeFile) {
    return targetMayBeFile ? IsSamePath(os, source, target) : IsSameText(os.Style(), source, target);
}

CopyOutcome CopyIntoTemporary(Platform& os, const std::wstring& source, TemporaryFile& temp, const ProgressDot& dot,
                              std::uint64_t largestFile) {
    double bytes = 0;
    SourceInfo info;
    FileHandle in = kNoFile;
    if (os.OpenForRead(source, in, info) != Error::None) return {CopyResult::CopyReadFailed, 0, {}};
    if (info.size > largestFile) {
        os.Close(in);
        return {CopyResult::CopyLeftToOrder, 0, {}};
    }
    if (temp.Created() != Error::None) {
        os.Close(in);
        return {CopyResult::CopyTargetFailed, 0, {}};
    }
    const FileHandle out = temp.Handle();
    // A copy that runs out of memory lets go of its source too (the
    // temporary file goes with its owner).
    struct CloseOnThrow {
        Platform& os;
        FileHandle in;
        int before = std::uncaught_exceptions();
        ~CloseOnThrow() {
            if (std::uncaught_exceptions() > before) os.Close(in);
        }
    } closeOnThrow{os, in};
    auto fail = [&](CopyResult result) {
        os.Close(in);
        temp.Discard();
        return CopyOutcome{result, bytes, {}};
    };

    // Progress is counted in 32768-byte blocks whatever the size of the
    // chunks: a dot after every 32nd block, the last empty cycle included.
    std::uint64_t total = 0;
    std::uint64_t dots = 0;
    auto showDots = [&](std::uint64_t cycles) {
        for (; dots < cycles / kBlocksPerDot; ++dots) dot();
    };
    bool inKernel = true;
    std::vector<unsigned char> buffer;
    while (true) {
        std::size_t got = 0;
        if (inKernel) {
            if (os.CopyChunk(in, info, out, kCopyChunk, got) == Error::None) {
                if (got == 0) break;
                total += got;
                bytes += static_cast<double>(got);
                showDots(total / kCopyBlock);
                continue;
            }
            inKernel = false;
            buffer.resize(kCopyChunk);
        }
        if (os.Read(in, buffer.data(), buffer.size(), got) != Error::None) return fail(CopyResult::CopyReadFailed);
        if (got == 0) break;
        std::size_t written = 0;
        const bool wrote = os.Write(out, buffer.data(), got, written) == Error::None;
        total += written;
        bytes += static_cast<double>(written);
        showDots(total / kCopyBlock);
        if (!wrote || written != got) return fail(CopyResult::CopyWriteFailed);
    }
    showDots((total + kCopyBlock - 1) / kCopyBlock + 1);

    const GivenStamp given = CopyFileStamp(os, info, out);
    os.Close(in);
    return {CopyResult::CopyDone, bytes, given};
}

namespace {

// What came of a commit of the copy as the entry name of dir, its time
// confirmed.
CopyResult Placed(Platform& os, TargetDirectory& dir, Error committed, const std::wstring& name,
                  const GivenStamp& given) {
    switch (committed) {
        case Error::None:
            break;
        case Error::WriteFailed:
            return CopyResult::CopyWriteFailed;
        default:
            return CopyResult::CopyTargetFailed;
    }
    // A copy that kept its own time would look newer than its source, and
    // every later run would copy it again.
    const bool timeKept =
        !given.timed || given.confirmed || os.ConfirmTime(dir, name, given.stamp, given.set) == Error::None;
    return timeKept ? CopyResult::CopyDone : CopyResult::CopyTimeNotKept;
}

}  // namespace

CopyResult PutCopyInPlace(Platform& os, TargetDirectory& dir, TemporaryFile& temp, const std::wstring& name,
                          const GivenStamp& given, bool nameTaken) {
    return Placed(os, dir, temp.Commit(dir, name, nameTaken), name, given);
}

PreparedCopy PrepareCopy(Platform& os, TargetDirectory& dir, const std::wstring& source, const std::wstring& name,
                         const std::wstring& targetPath, bool targetMayBeFile, const CopyPlan& plan) {
    PreparedCopy copy;
    // Never empty the source through another spelling of its own name.
    if (IsSourceItself(os, source, targetPath, targetMayBeFile)) {
        copy.result = CopyResult::CopySamePath;
        return copy;
    }
    // Ahead of the walk only a file that vanishes with the run is written: a
    // killed run then leaves nothing of it.
    copy.temp = std::make_unique<TemporaryFile>(os, dir, name, plan.vanishing);
    if (copy.temp->Created() == Error::Unsupported) {
        copy.temp.reset();
        copy.result = CopyResult::CopyLeftToOrder;
        copy.vanishingRefused = true;
        return copy;
    }
    const CopyOutcome made = CopyIntoTemporary(
        os, source, *copy.temp, [&copy] { ++copy.dots; }, plan.largestFile);
    copy.result = made.result;
    copy.bytes = made.bytes;
    copy.given = made.given;
    if (copy.result != CopyResult::CopyDone) {
        copy.temp.reset();
        return copy;
    }
    if (targetMayBeFile) {
        // To be renamed over an old file: its data are sent on their way
        // here rather than at the rename.
        os.StartWriteOut(copy.temp->Handle());
        copy.replaces = true;
    }
    // What the placing would ask on the walk's thread is asked here where
    // the platform can: whether the data are written, whether the time held.
    if (copy.temp->CheckWritten() == Error::WriteFailed) {
        copy.result = CopyResult::CopyWriteFailed;
        copy.temp.reset();
        return copy;
    }
    if (copy.given.timed && copy.given.set) {
        copy.given.confirmed = os.ConfirmTimeOf(copy.temp->Handle(), copy.given.stamp) == Error::None;
    }
    return copy;
}

CopyOutcome PlaceCopy(Platform& os, TargetDirectory& dir, PreparedCopy& copy, const std::wstring& name) {
    if (copy.result != CopyResult::CopyDone || !copy.temp) return {copy.result, copy.bytes, copy.given};
    const CopyResult placed = PutCopyInPlace(os, dir, *copy.temp, name, copy.given, copy.replaces);
    copy.temp.reset();
    return {placed, copy.bytes, copy.given};
}

std::optional<CopyOutcome> PlaceCopyIfFree(Platform& os, TargetDirectory& dir, PreparedCopy& copy,
                                           const std::wstring& name) {
    if (copy.result != CopyResult::CopyDone || !copy.temp) return std::nullopt;
    const Error committed = copy.temp->CommitIfFree(dir, name);
    if (committed == Error::Exists || committed == Error::Unsupported) return std::nullopt;
    copy.temp.reset();
    return CopyOutcome{Placed(os, dir, committed, name, copy.given), copy.bytes, copy.given};
}

void DiscardCopy(PreparedCopy& copy) { copy.temp.reset(); }

CopyOutcome CopyFileContents(Platform& os, const std::wstring& source, TargetDirectory& dir, const std::wstring& name,
                             const std::wstring& targetPath, const ProgressDot& dot, bool targetMayBeFile) {
    // Never empty the source through another spelling of its own name.
    if (IsSourceItself(os, source, targetPath, targetMayBeFile)) return {CopyResult::CopySamePath, 0, {}};
    TemporaryFile temp(os, dir, name);
    CopyOutcome copy = CopyIntoTemporary(os, source, temp, dot);
    if (copy.result == CopyResult::CopyDone) {
        copy.result = PutCopyInPlace(os, dir, temp, name, copy.given, targetMayBeFile);
    }
    return copy;
}

AttributeReset ResetFileAttributes(Platform& os, TargetDirectory& dir, const std::wstring& name,
                                   const std::wstring& path, const std::uint32_t* lookedAhead) {
    AttributeReset outcome;
    std::uint32_t attributes = lookedAhead != nullptr ? *lookedAhead : 0;
    bool read = (lookedAhead != nullptr || os.GetAttributesIn(dir, name, attributes) == Error::None) &&
                !(attributes & AttrReparsePoint);
    // Anything the held directory cannot answer plainly is looked at by path.
    outcome.isFile = read ? !(attributes & AttrDirectory) : IsExistingFile(os, path, attributes, read);
    if (!outcome.isFile) return outcome;
    if (read && !(attributes & (AttrReadOnly | AttrHidden | AttrSystem))) return outcome;
    outcome.result = os.SetArchiveOnly(dir, name);
    outcome.reset = true;
    return outcome;
}

}  // namespace zunda

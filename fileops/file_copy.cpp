#include "fileops/file_copy.h"

#include <vector>

#include "fileops/path_tests.h"
#include "platform/paths.h"

namespace zunda {

GivenStamp CopyFileStamp(Platform& os, const std::wstring& source, FileHandle sourceFile, const SourceInfo& info,
                         FileHandle targetFile, const std::wstring& targetPath) {
    GivenStamp given;
    // A time without a packed form leaves the copy's own time.
    given.timed = info.haveTime && os.TwoSecondStamp(info.lastWrite, given.stamp);
    if (given.timed) given.set = os.SetTime(targetFile, given.stamp);
    os.CopyAttributes(source, sourceFile, targetFile, targetPath);
    return given;
}

PreparedCopy PrepareCopy(Platform& os, const std::wstring& source, const std::wstring& target, const ProgressDot& dot,
                         bool targetMayBeFile, const CopyPlan& plan) {
    PreparedCopy copy;
    // Never empty the source through another spelling of its own name.
    if (targetMayBeFile ? IsSamePath(os, source, target) : IsSameText(os.Style(), source, target)) {
        copy.result = CopyResult::CopySamePath;
        return copy;
    }

    SourceInfo info;
    const FileHandle in = os.OpenForRead(source, info);
    if (in == kNoFile) {
        copy.result = CopyResult::CopyReadFailed;
        return copy;
    }
    if (info.size > plan.largestFile) {
        os.Close(in);
        copy.result = CopyResult::CopyLeftToOrder;
        return copy;
    }
    FileHandle out = kNoFile;
    if (plan.unnamed) {
        // Ahead of the walk only a file without a name is written: a killed
        // run then leaves no more than the one temporary file of the walk.
        out = copy.unnamed = os.CreateUnnamedBeside(target);
        if (out == kNoFile) {
            os.Close(in);
            copy.result = CopyResult::CopyLeftToOrder;
            copy.unnamedRefused = true;
            return copy;
        }
    } else {
        out = os.CreateTempBeside(target, copy.tempPath);
    }
    if (out == kNoFile) {
        os.Close(in);
        copy.result = CopyResult::CopyTargetFailed;
        return copy;
    }
    auto fail = [&](CopyResult result) {
        os.Close(in);
        copy.unnamed = kNoFile;
        os.Close(out);
        if (!copy.tempPath.empty()) os.RemoveFile(copy.tempPath);
        copy.tempPath.clear();
        copy.result = result;
        return copy;
    };

    // Progress is counted in 32768-byte blocks whatever the size of the
    // chunks: a dot after every 32nd block, the last empty cycle included.
    std::uint64_t total = 0;
    std::uint64_t dots = 0;
    auto showDots = [&](std::uint64_t cycles) {
        for (; dots < cycles / kBlocksPerDot; ++dots) dot();
        copy.dots = dots;
    };
    bool inKernel = true;
    std::vector<unsigned char> buffer;
    while (true) {
        std::size_t got = 0;
        if (inKernel) {
            if (os.CopyChunk(in, out, kCopyChunk, got) == ChunkResult::Copied) {
                if (got == 0) break;
                total += got;
                copy.bytes += static_cast<double>(got);
                showDots(total / kCopyBlock);
                continue;
            }
            inKernel = false;
            buffer.resize(kCopyChunk);
        }
        if (!os.Read(in, buffer.data(), buffer.size(), got)) return fail(CopyResult::CopyReadFailed);
        if (got == 0) break;
        std::size_t written = 0;
        const bool wrote = os.Write(out, buffer.data(), got, written);
        total += written;
        copy.bytes += static_cast<double>(written);
        showDots(total / kCopyBlock);
        if (!wrote || written != got) return fail(CopyResult::CopyWriteFailed);
    }
    showDots((total + kCopyBlock - 1) / kCopyBlock + 1);

    copy.stamp = CopyFileStamp(os, source, in, info, out, copy.tempPath);
    os.Close(in);
    // An unnamed copy stays open until it is put in place.
    if (copy.unnamed == kNoFile && !os.Close(out)) {
        os.RemoveFile(copy.tempPath);
        copy.tempPath.clear();
        copy.result = CopyResult::CopyWriteFailed;
    }
    // A copy that kept its own time would look newer than its source, and
    // every later run would copy it again.
    if (copy.result == CopyResult::CopyDone && copy.unnamed == kNoFile)
        copy.timeKept = !copy.stamp.timed || os.ConfirmTime(copy.tempPath, copy.stamp.stamp, copy.stamp.set);
    return copy;
}

CopyOutcome PlaceCopy(Platform& os, PreparedCopy& copy, const std::wstring& target) {
    if (copy.result != CopyResult::CopyDone) return {copy.result, copy.bytes};
    if (copy.unnamed != kNoFile) {
        const FileHandle file = copy.unnamed;
        copy.unnamed = kNoFile;
        const bool placed = os.PlaceUnnamed(file, target);
        os.Close(file);
        if (!placed) return {CopyResult::CopyTargetFailed, copy.bytes};
        // An unnamed file has no name to look at before it is in place.
        copy.timeKept = !copy.stamp.timed || os.ConfirmTime(target, copy.stamp.stamp, copy.stamp.set);
    } else if (!os.PutInPlace(copy.tempPath, target)) {
        os.RemoveFile(copy.tempPath);
        return {CopyResult::CopyTargetFailed, copy.bytes};
    }
    return {copy.timeKept ? CopyResult::CopyDone : CopyResult::CopyTimeNotKept, copy.bytes};
}

void DiscardCopy(Platform& os, PreparedCopy& copy) {
    if (copy.unnamed != kNoFile) os.Close(copy.unnamed);
    copy.unnamed = kNoFile;
    if (copy.result == CopyResult::CopyDone && !copy.tempPath.empty()) os.RemoveFile(copy.tempPath);
    copy.tempPath.clear();
}

CopyOutcome CopyFileContents(Platform& os, const std::wstring& source, const std::wstring& target,
                             const ProgressDot& dot, bool targetMayBeFile) {
    PreparedCopy copy = PrepareCopy(os, source, target, dot, targetMayBeFile, CopyPlan{});
    return PlaceCopy(os, copy, target);
}

AttributeReset ResetFileAttributes(Platform& os, const std::wstring& path) {
    AttributeReset outcome;
    std::uint32_t attributes = 0;
    bool read = false;
    outcome.isFile = IsExistingFile(os, path, attributes, read);
    if (!outcome.isFile) return outcome;
    if (read && !(attributes & (AttrReadOnly | AttrHidden | AttrSystem))) return outcome;
    outcome.result = os.SetArchiveOnly(path);
    outcome.reset = true;
    return outcome;
}

}  // namespace zunda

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

CopyOutcome CopyFileContents(Platform& os, const std::wstring& source, const std::wstring& target,
                             const ProgressDot& dot, bool targetMayBeFile) {
    // Never empty the source through another spelling of its own name.
    if (targetMayBeFile ? IsSamePath(os, source, target) : IsSameText(os.Style(), source, target)) {
        return {CopyResult::CopySamePath};
    }
    double bytes = 0;

    SourceInfo info;
    const FileHandle in = os.OpenForRead(source, info);
    if (in == kNoFile) return {CopyResult::CopyReadFailed};
    std::wstring tempPath;
    const FileHandle out = os.CreateTempBeside(target, tempPath);
    if (out == kNoFile) {
        os.Close(in);
        return {CopyResult::CopyTargetFailed};
    }
    auto fail = [&](CopyResult result) {
        os.Close(in);
        os.Close(out);
        os.RemoveFile(tempPath);
        return CopyOutcome{result, bytes};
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
            if (os.CopyChunk(in, out, kCopyChunk, got) == ChunkResult::Copied) {
                if (got == 0) break;
                total += got;
                bytes += static_cast<double>(got);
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
        bytes += static_cast<double>(written);
        showDots(total / kCopyBlock);
        if (!wrote || written != got) return fail(CopyResult::CopyWriteFailed);
    }
    showDots((total + kCopyBlock - 1) / kCopyBlock + 1);

    const GivenStamp given = CopyFileStamp(os, source, in, info, out, tempPath);
    os.Close(in);
    if (!os.Close(out)) {
        os.RemoveFile(tempPath);
        return {CopyResult::CopyWriteFailed, bytes};
    }
    // A copy that kept its own time would look newer than its source, and
    // every later run would copy it again.
    const bool timeKept = !given.timed || os.ConfirmTime(tempPath, given.stamp, given.set);
    if (!os.PutInPlace(tempPath, target)) {
        os.RemoveFile(tempPath);
        return {CopyResult::CopyTargetFailed, bytes};
    }
    return {timeKept ? CopyResult::CopyDone : CopyResult::CopyTimeNotKept, bytes};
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

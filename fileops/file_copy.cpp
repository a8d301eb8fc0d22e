#include "fileops/file_copy.h"

#include <vector>

#include "fileops/path_tests.h"
#include "platform/paths.h"

namespace zunda {

bool IsSameFile(Platform& os, const std::wstring& source, const std::wstring& target) {
    const bool sameText = os.Style().windows ? AsciiUpper(source) == AsciiUpper(target) : source == target;
    if (sameText) return true;
    const auto targetId = os.Identity(target);
    if (!targetId) return false;
    const auto sourceId = os.Identity(source);
    return sourceId && *sourceId == *targetId;
}

void CopyFileStamp(Platform& os, const std::wstring& source, FileHandle sourceFile, const SourceInfo& info,
                   FileHandle targetFile, const std::wstring& targetPath) {
    FileTime stamped = 0;
    // A time without a packed form leaves the copy's own time.
    if (info.haveTime && os.TwoSecondStamp(info.lastWrite, stamped)) os.SetTime(targetFile, stamped);
    os.CopyAttributes(source, sourceFile, targetFile, targetPath);
}

CopyResult CopyFileContents(RunState& run, const std::wstring& source, const std::wstring& target, double& bytes) {
    Platform& os = run.os;
    // Never empty the source through another spelling of its own name.
    if (IsSameFile(os, source, target)) return CopySamePath;
    bytes = 0;

    SourceInfo info;
    const FileHandle in = os.OpenForRead(source, info);
    if (in == kNoFile) return CopyReadFailed;
    std::wstring tempPath;
    const FileHandle out = os.CreateTempBeside(target, tempPath);
    if (out == kNoFile) {
        os.Close(in);
        return CopyTargetFailed;
    }
    auto fail = [&](CopyResult result) {
        os.Close(in);
        os.Close(out);
        os.RemoveFile(tempPath);
        return result;
    };

    std::vector<unsigned char> buffer(kCopyBlock);
    unsigned cycle = 0;
    while (true) {
        std::size_t got = 0;
        if (!os.Read(in, buffer.data(), buffer.size(), got)) return fail(CopyReadFailed);
        std::size_t written = 0;
        const bool wrote = got == 0 || os.Write(out, buffer.data(), got, written);
        bytes += static_cast<double>(written);
        // The last, empty cycle counts too.
        if (++cycle % kBlocksPerDot == 0) run.console.WriteText(L".");
        if (!wrote || written != got) return fail(CopyWriteFailed);
        if (got == 0) break;
    }

    CopyFileStamp(os, source, in, info, out, tempPath);
    os.Close(in);
    if (!os.Close(out)) {
        os.RemoveFile(tempPath);
        return CopyWriteFailed;
    }
    if (!os.PutInPlace(tempPath, target)) {
        os.RemoveFile(tempPath);
        return CopyTargetFailed;
    }
    return CopyDone;
}

int ResetFileAttributes(RunState& run, const std::wstring& path) {
    if (!IsExistingFile(run.os, path)) return 0;
    std::uint32_t attributes = 0;
    PathError error = PathError::None;
    const bool read = run.os.GetAttributes(path, attributes, error);
    if (read && !(attributes & (AttrReadOnly | AttrHidden | AttrSystem))) return 0;
    const int result = run.os.SetArchiveOnly(path);
    run.console.WriteLine(L"\r# Attrib. reset hidden/system/r.only: " + path);
    return result;
}

}  // namespace zunda

#include "sync/removals_ahead.h"

#include "fileops/path_tests.h"

namespace zunda {

namespace {

// Removals under way or waiting for their lines, at most.
constexpr std::size_t kRemovalsWindow = 64;

}  // namespace

void ReportRemoval(const PassContext& job, const std::wstring& path, bool removed, const wchar_t* line) {
    if (!removed) {
        job.console.ShowWarning(L"Unable to delete: " + path);
    } else if (!job.settings.Quiet) {
        job.console.WriteLine(line + path);
    }
}

void RemovalsAhead::Add(const std::wstring& name, const wchar_t* line) {
    Platform& os = job_.os;
    TargetDirectory& dir = *level_.dir;
    std::wstring path = level_.PathOf(name, job_.style());
    std::future<bool> removed =
        pool_->Submit<bool>([&os, &dir, name, path] { return DeletePath(os, dir, name, path, Removal::ForGood); });
    pending_.push_back(Pending{std::move(path), line, std::move(removed)});
    if (pending_.size() >= kRemovalsWindow) WriteFront();
}

void RemovalsAhead::Finish() {
    while (!pending_.empty()) WriteFront();
}

void RemovalsAhead::WriteFront() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    ReportRemoval(job_, p.path, p.removed.get(), p.line);
}

}  // namespace zunda

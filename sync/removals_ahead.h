// The mirror's removals, for good or into the trash, made one at a time on a
// thread of their own in the order of their lines, while the walk goes on
// past the directory's end. The walk writes each line once its removal is
// done, and waits for them all before any line, prompt or pause of its own
// (through the console), before any change of its own, before it lists a
// directory that still has removals under way, and at the end of the pass. A removal that fails stops the thread until
// its warning is written, so that the tree at that pause is what one thread leaves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sync/pass_context.h"

namespace zunda {

// The line of a removal, or its warning when the entry stayed.
void ReportRemoval(const PassContext& job, const std::wstring& path, bool removed, const wchar_t* line);

class RemovalQueue {
public:
    // Removes through the pass's platform; lines go to its console.
    explicit RemovalQueue(const PassContext& job);
    ~RemovalQueue();
    RemovalQueue(const RemovalQueue&) = delete;
    RemovalQueue& operator=(const RemovalQueue&) = delete;

    // The pass as the walk runs it: its platform waits for the removals
    // before every change, and before a directory with removals under way
    // is listed.
    const PassContext& Job() const { return ordered_; }

    // Removes the entry of dir (held until it is gone): a file after its
    // attributes are cleared, or a directory with everything in it. Its line
    // comes after those of the removals given before it.
    void Add(const std::shared_ptr<TargetDirectory>& dir, const std::wstring& name, std::wstring path, bool isFile,
             const wchar_t* line);
    // Starts the removals given that the thread has not been woken for.
    void Wake();
    // Waits for every removal given and writes their lines.
    void Finish();

private:
    class OrderedPlatform;
    struct Entry {
        std::shared_ptr<TargetDirectory> dir;
        FileIdentity dirId;
        std::wstring name;
        std::wstring path;
        bool isFile;
        const wchar_t* line;
        bool done = false;
        bool reset = false;
        bool removed = false;
    };

    void Work();
    // Writes the lines of the removals done at the front, without waiting.
    void Written();
    // Writes the lines of the removals done at the front, waiting for the
    // front one when wait is set; false when nothing is left.
    bool WriteFront(bool wait);
    bool Pending(const TargetDirectory& dir);

    const PassContext& job_;
    std::unique_ptr<OrderedPlatform> os_;
    PassContext ordered_;
    std::thread::id walk_;
    bool writing_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    std::size_t started_ = 0;  // entries taken by the thread, from the front
    std::size_t heldDirs_ = 0;
    bool halted_ = false;  // a removal failed: nothing more until its warning
    // Who waits on changed_: each side wakes the other only then.
    bool threadWaits_ = false;
    bool walkWaits_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zunda

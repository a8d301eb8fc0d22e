// The mirror's removals, for good or into the trash, made off the walk while
// it goes on past the directory's end: into the trash one at a time in the
// order of their lines, for good on up to a few threads where the disk gains
// from it. The walk writes each line in order once its removal is done, and
// waits for them all before any line, prompt or pause of its own (through
// the console), before any change of its own, before it lists a directory
// that still has removals under way, and at the end of the pass. A removal
// that fails starts no more until its warning is written: with one thread the
// tree at that pause is what one thread leaves; with several, the removals
// already taken may finish there too (no prompt comes between them).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/pass_context.h"
#include "sync/records_ahead.h"

namespace zunda {

// The line of a removal, or its warning when the entry stayed.
void ReportRemoval(const PassContext& job, const std::wstring& path, bool removed, const wchar_t* line);

class RemovalQueue {
public:
    // Removes through the pass's platform on removers threads (1 for the
    // trash); lines go to its console.
    RemovalQueue(const PassContext& job, unsigned removers);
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
    // Starts the removals given that no remover has been woken for.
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
        std::shared_ptr<RecordsAhead::Slot> ahead;  // its trash record written ahead
    };

    void Work();
    // Writes the lines of the removals done at the front, without waiting.
    void Written();
    // Writes the lines of the removals done at the front, with wait first
    // waiting for the front one and the one upTo places behind it (or a
    // failure); false when nothing is left.
    bool WriteFront(bool wait, std::size_t upTo = 0);
    // Takes the run of removals done at the front (mutex_ held).
    void TakeDone();
    // Writes the lines of the removals taken, in order.
    void WriteTaken();
    // The place behind the front that the walk waits for when it finds no
    // room: half the window or half the directories freed at once, so that
    // the two sides wake each other once for many removals (mutex_ held).
    std::size_t RoomAt() const;
    // Whether what the walk waits for is there (mutex_ held).
    bool WalkMayGo() const;
    bool Pending(const TargetDirectory& dir);
    // Asks for the records of the next few removals (mutex_ held).
    void AskAhead();
    // Takes back the records of the removals after a failed one, and asks
    // for none after it.
    void DropAhead();

    const PassContext& job_;
    std::unique_ptr<OrderedPlatform> os_;
    PassContext ordered_;
    std::thread::id walk_;
    bool writing_ = false;

    std::mutex mutex_;
    std::condition_variable work_;  // the removers wait here
    std::condition_variable done_;  // the walk waits here
    std::deque<Entry> entries_;
    std::size_t started_ = 0;  // entries taken by the removers, from the front
    std::size_t heldDirs_ = 0;
    // Removals that failed: nothing more starts until their warnings.
    std::size_t failed_ = 0;
    // Each side wakes the other only when it waits.
    unsigned idle_ = 0;
    bool walkWaits_ = false;
    std::size_t walkWaitsAt_ = 0;  // the place behind the front it waits for
    std::vector<Entry> taken_;     // done, taken from the front by the walk
    bool stop_ = false;
    std::size_t asked_ = 0;  // entries from the front whose records were asked for
    bool recordsOff_ = false;  // after a failed removal
    // After entries_: no record is made once the entries are gone.
    std::unique_ptr<RecordsAhead> records_;
    std::vector<std::thread> removers_;
};

}  // namespace zunda

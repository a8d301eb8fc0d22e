#include "fileops/work_pool.h"

#include <new>
#include <system_error>

namespace zunda {

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkPool::Enqueue(std::function<Publish()> task) {
    bool wake = false;
    bool here = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_ > waking_) {
            ++waking_;
            wake = true;
        } else if (threads_.size() < most_) {
            // A thread that cannot be started (no memory or tasks left) only
            // means fewer workers; with none, the task runs as it is given.
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
        }
        // Otherwise a busy worker takes the task when it is done.
        here = threads_.empty();
        if (!here) tasks_.push_back(std::move(task));
    }
    if (here) task()();
    if (wake) ready_.notify_one();
}

void WorkPool::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++idle_;
    while (true) {
        ready_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
        // Queued tasks are finished before the pool closes.
        if (tasks_.empty()) return;
        --idle_;
        if (waking_ > 0) --waking_;
        std::function<Publish()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        const Publish publish = task();
        lock.lock();
        ++idle_;
        lock.unlock();
        publish();
        lock.lock();
    }
}

}  // namespace zunda

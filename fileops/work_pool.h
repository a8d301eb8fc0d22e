// A bounded pool of worker threads for work that runs ahead of the walk and
// changes nothing a user sees. Tasks start in the order they are given; the
// caller takes each result from its future in the order it needs them. A
// thread is started only when a task finds none idle, so that work that
// never overlaps costs one thread, not the whole bound (under Wine every
// thread takes file descriptors of its own).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zunda {

class WorkPool {
public:
    explicit WorkPool(unsigned threads) : most_(threads == 0 ? 1 : threads) {}
    // Waits for every task given: none is left running on a platform that
    // goes away after the pool.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    template <typename Result>
    std::future<Result> Submit(std::function<Result()> work) {
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> result = promise->get_future();
        Enqueue([work = std::move(work), promise]() -> Publish {
            // What a task throws (no memory left, say) is the caller's to
            // meet when it takes the result; it never ends a worker.
            try {
                auto value = std::make_shared<Result>(work());
                return [promise, value] { promise->set_value(std::move(*value)); };
            } catch (...) {
                return [promise, failure = std::current_exception()] { promise->set_exception(failure); };
            }
        });
        return result;
    }

private:
    // A task does its work and returns how its result is handed over: the
    // worker counts itself idle before it hands it over, so that the next
    // task of a caller who waited for it finds the worker, not a new thread.
    using Publish = std::function<void()>;
    void Enqueue(std::function<Publish()> task);
    void Run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<Publish()>> tasks_;
    bool closing_ = false;
    unsigned idle_ = 0;    // workers waiting for a task
    unsigned waking_ = 0;  // tasks given to idle workers that have not yet taken them
    const unsigned most_;
    std::vector<std::thread> threads_;
};

}  // namespace zunda

// A bounded pool of worker threads for work that runs ahead of the walk and
// changes nothing a user sees. Tasks start in the order they are given; the
// caller takes each result from its future in the order it needs them.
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
    explicit WorkPool(unsigned threads);
    // Waits for every task given: none is left running on a platform that
    // goes away after the pool.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    template <typename Result>
    std::future<Result> Submit(std::function<Result()> work) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        std::future<Result> result = task->get_future();
        Enqueue([task] { (*task)(); });
        return result;
    }

private:
    void Enqueue(std::function<void()> task);
    void Run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    unsigned idle_ = 0;  // workers waiting for a task
    std::vector<std::thread> threads_;
};

}  // namespace zunda

// The pool runs every task given, on at most its bound of threads, and
// starts a thread only when a task finds none idle.
#include "fileops/work_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace zunda {
namespace {

TEST(WorkPool, StartsThreadsOnlyAsTasksOverlap) {
    std::set<std::thread::id> used;
    {
        WorkPool pool(4);
        // One task at a time: one thread does them all.
        for (int i = 0; i < 20; ++i) {
            used.insert(pool.Submit<std::thread::id>([] { return std::this_thread::get_id(); }).get());
        }
    }
    EXPECT_EQ(used.size(), 1u);

    // Four tasks that wait for each other need four threads at once; more
    // tasks never get more than the bound.
    std::mutex mutex;
    std::condition_variable all;
    int started = 0;
    std::set<std::thread::id> threads;
    std::vector<std::future<int>> results;
    {
        WorkPool pool(4);
        for (int i = 0; i < 12; ++i) {
            results.push_back(pool.Submit<int>([&, i] {
                std::unique_lock<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
                if (++started == 4) all.notify_all();
                all.wait(lock, [&] { return started >= 4; });
                return i;
            }));
        }
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), i);
    EXPECT_EQ(threads.size(), 4u);
}

// A task that runs out of memory hands that to its caller and leaves the
// worker to take the next task.
TEST(WorkPool, TaskThatThrowsFailsOnlyItsOwnResult) {
    WorkPool pool(1);
    std::future<int> failed = pool.Submit<int>([]() -> int { throw std::bad_alloc(); });
    std::future<int> next = pool.Submit<int>([] { return 7; });
    EXPECT_THROW(failed.get(), std::bad_alloc);
    EXPECT_EQ(next.get(), 7);
}

}  // namespace
}  // namespace zunda

// Warming the inode and directory caches ahead of the walk. On a cold cache
// the one walk waits on the disk for every entry in turn; a few threads that
// list and stat the same trees keep many requests in flight, so the walk then
// finds its entries cached. They change nothing and decide nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

constexpr unsigned kThreads = 8;
// Directories waiting to be warmed; beyond this the rest waits for the walk.
constexpr std::size_t kMaxPending = 20000;

class TreePrefetch : public Prefetch {
public:
    TreePrefetch(std::string source, std::string target) {
        pending_.push_back(std::move(target));
        pending_.push_back(std::move(source));
        for (unsigned i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
    }

    ~TreePrefetch() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void Work() {
        while (true) {
            std::string dir;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !pending_.empty() || busy_ == 0; });
                if (stop_ || pending_.empty()) return;
                // Last in, first out keeps close to the walk's depth-first order.
                dir = std::move(pending_.back());
                pending_.pop_back();
                ++busy_;
            }
            std::vector<std::string> found = Warm(dir);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto it = found.rbegin(); it != found.rend() && pending_.size() < kMaxPending; ++it) {
                    pending_.push_back(std::move(*it));
                }
                --busy_;
            }
            wake_.notify_all();
        }
    }

    // Lists one directory and stats every entry; returns its subdirectories.
    std::vector<std::string> Warm(const std::string& dir) {
        std::vector<std::string> subdirectories;
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return subdirectories;
        const int fd = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            if (stop_) break;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Links are not followed here: a loop must not keep the threads busy.
            if (S_ISDIR(st.st_mode) && name[0] != '.') subdirectories.push_back(dir + "/" + name);
        }
        ::closedir(d);
        return subdirectories;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;
    unsigned busy_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<Prefetch> PosixPlatform::StartPrefetch(const std::wstring& source, const std::wstring& target) {
    return std::make_unique<TreePrefetch>(ToNative(source), ToNative(target));
}

}  // namespace zunda

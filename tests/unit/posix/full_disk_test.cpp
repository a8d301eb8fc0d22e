// Writes that meet a full disk: a text file replaced whole and a removal into
// the trash (its record first) either happen whole or leave the old state
// with nothing half-written beside it, and where files let go of are still
// being closed they wait for those closes and try once more. On a small
// tmpfs of the test's own (root only).
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"
#include "posix_test_support.h"

namespace zunda {
namespace {

using posix_test::ReadFile;
using posix_test::ScopedEnv;
using posix_test::WriteFile;
using zunda_test::TempTree;

// A socket whose close takes about a second: data its peer never reads,
// and a linger of one second. Handed to the closing thread first, it holds
// up the closes queued behind it.
int SlowToClose(int& peer) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const std::string block(65536, 'x');
    while (::send(fd, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    const linger slow{1, 1};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &slow, sizeof slow);
    return fd;
}

class PosixFullDisk : public ::testing::Test {
protected:
    PosixFullDisk() : home_("HOME", (tree / "home").c_str()), data_("XDG_DATA_HOME", (tree / "data").c_str()) {}
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        ASSERT_EQ(::mkdir((tree / "home").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    }
    void TearDown() override { Unmount(); }

    // A new small disk, with a report and a file to remove on it.
    void Mount() {
        Unmount();
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
        mounted_ = true;
        // The trash of that file system, made while there is room.
        for (const char* dir : {"/place", "/.Trash-0", "/.Trash-0/files", "/.Trash-0/info"})
            ASSERT_EQ(::mkdir((disk + dir).c_str(), 0700), 0);
        WriteFile(disk + "/report.txt", "old report", 0640);
        WriteFile(disk + "/place/gone.txt", "to the trash");
    }
    void Unmount() {
        if (mounted_) ::umount2(disk.c_str(), MNT_DETACH);
        mounted_ = false;
    }

    // Fills the disk with a file that has no name left: open, it holds its
    // blocks until its last close.
    int Fill() {
        const std::string path = disk + "/filler";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::unlink(path.c_str());
        return fd;
    }
    std::vector<std::string> Names(const std::string& rel) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(disk + rel))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempTree tree;
    const std::string disk = (tree / "disk").string();
    ScopedEnv home_;
    ScopedEnv data_;
    PosixPlatform os;
    bool mounted_ = false;
};

// Each write on a disk that stays full, and on one whose room comes back
// once the closing thread has closed the file let go of last.
TEST_F(PosixFullDisk, WritesFailWholeOrWaitForTheClosesAndTryAgain) {
    struct Case {
        const char* name;
        std::function<Error()> write;
        std::function<void(bool done)> check;
    };
    const Case cases[] = {
        {"report replaced whole",
         [&] { return os.WriteTextFile(FromNative(disk + "/report.txt"), L"new report, longer than the old"); },
         [&](bool done) {
             EXPECT_EQ(ReadFile(disk + "/report.txt"), done ? "new report, longer than the old" : "old report");
             struct stat st {};
             ASSERT_EQ(::stat((disk + "/report.txt").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0640u);
             EXPECT_EQ(Names(""), (std::vector<std::string>{".Trash-0", "place", "report.txt"}));
         }},
        {"entry moved into the trash with its record",
         [&] {
             std::unique_ptr<TargetDirectory> dir;
             EXPECT_EQ(os.OpenTargetRoot(FromNative(disk + "/place"), dir), Error::None);
             return os.RemoveEntry(*dir, L"gone.txt", Removal::ToTrash);
         },
         [&](bool done) {
             using Names_ = std::vector<std::string>;
             EXPECT_EQ(Names("/place"), done ? Names_{} : Names_{"gone.txt"});
             EXPECT_EQ(Names("/.Trash-0/files"), done ? Names_{"gone.txt"} : Names_{});
             EXPECT_EQ(Names("/.Trash-0/info"), done ? Names_{"gone.txt.trashinfo"} : Names_{});
         }},
    };
    for (const Case& c : cases) {
        for (const bool roomComes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (roomComes ? ", room after the closes" : ", full"));
            Mount();
            const int filler = Fill();
            int peer = -1;
            if (roomComes) {
                const int slow = SlowToClose(peer);
                ASSERT_GE(slow, 0);
                posix::CloseLater(slow);
                posix::CloseLater(filler);
            }
            const auto start = std::chrono::steady_clock::now();
            const Error written = c.write();
            EXPECT_EQ(written, roomComes ? Error::None : Error::WriteFailed);
            // Done only after the slow close, by the second try.
            if (roomComes) {
                EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
            }
            c.check(roomComes);
            if (!roomComes) ::close(filler);
            if (peer >= 0) ::close(peer);
        }
    }
}

}  // namespace
}  // namespace zunda

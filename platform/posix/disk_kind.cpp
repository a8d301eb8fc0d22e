// What kind of disk a directory lies on, from the block device's queue in
// sysfs, and what its file system does with removals (Linux); elsewhere it
// cannot be told.
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

#if ZUNDA_LINUX
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "platform/posix/text_encoding.h"
#endif

namespace zunda {

#if ZUNDA_LINUX

namespace {

// "1" or "0" from a queue/rotational file; -1 when there is none.
int ReadRotational(const std::string& path) {
    std::ifstream file(path);
    char flag = 0;
    if (!(file >> flag)) return -1;
    return flag == '1' ? 1 : 0;
}

}  // namespace

bool PosixPlatform::OnRotatingDisk(const std::wstring& directory) {
    struct stat st;
    if (::stat(NativePath(directory).c_str(), &st) != 0) return false;
    const std::string device =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A partition has no queue of its own; its disk holds it.
    int rotational = ReadRotational(device + "/queue/rotational");
    if (rotational < 0) rotational = ReadRotational(device + "/../queue/rotational");
    return rotational == 1;
}

// Measured: on ext4 each unlink waits on the disk, and eight threads halve a
// mirror's removals; on tmpfs they only contend for the folders' locks.
bool PosixPlatform::RemovesFasterInParallel(const std::wstring& directory) {
    struct statfs fs;
    if (::statfs(NativePath(directory).c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:  // ext2, ext3, ext4
            return true;
        default:
            return false;
    }
}

#else

bool PosixPlatform::OnRotatingDisk(const std::wstring&) { return false; }
bool PosixPlatform::RemovesFasterInParallel(const std::wstring&) { return false; }

#endif

}  // namespace zunda

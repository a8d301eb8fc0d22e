// Makes a reproducible tree of files for the benchmark.
//
//   make_tree DIR FILES DIRS MIN_BYTES MAX_BYTES SEED
//
// The same arguments always give the same names, sizes, contents, modes and
// time stamps. DIRS directories are laid out two levels deep (about 50
// second-level directories below each first-level one); DIRS 0 puts every
// file into DIR itself. Files are dealt round-robin over the directories.
// Every time stamp is an even number of seconds with no fraction, so a copy
// made on the two-second grid matches its source exactly.
//
//   make_tree --depth DIR LEVELS SEED
//
// A chain of LEVELS directories "d" below DIR (DIR itself the first), each
// holding one file "f.dat" of 1 to 64 bytes; made through directory
// descriptors, since its paths soon pass what the system takes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kBaseTime = 1600000000;  // even, in 2020
constexpr std::size_t kBufferBytes = 1 << 20;

// splitmix64: fast, and good enough to keep contents from compressing.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string Numbered(char letter, std::uint64_t n, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%c%0*llu", letter, width, static_cast<unsigned long long>(n));
    return text;
}

void SetTime(const std::string& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail(path);
}

void MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail(path);
    if (::chmod(path.c_str(), 0755) != 0) Fail(path);
}

void WriteFile(const std::string& path, std::uint64_t size, Random& random, std::vector<std::uint64_t>& buffer) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail(path);
    if (::fchmod(fd, 0644) != 0) Fail(path);
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t chunk = left < kBufferBytes ? static_cast<std::size_t>(left) : kBufferBytes;
        for (std::size_t i = 0; i < (chunk + 7) / 8; ++i) buffer[i] = random.Next();
        const char* bytes = reinterpret_cast<const char*>(buffer.data());
        std::size_t done = 0;
        while (done < chunk) {
            const ssize_t n = ::write(fd, bytes + done, chunk - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(path);
            done += static_cast<std::size_t>(n);
        }
        left -= chunk;
    }
    if (::close(fd) != 0) Fail(path);
}

std::uint64_t Argument(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        std::fprintf(stderr, "make_tree: not a number: %s\n", text);
        std::exit(2);
    }
    return value;
}

int MakeDeep(const std::string& root, std::uint64_t levels, std::uint64_t seed) {
    MakeDirectory(root);
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail(root);
    Random random{seed};
    for (std::uint64_t level = 0; level < levels; ++level) {
        const int file = ::openat(dir, "f.dat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0) Fail("f.dat at level " + std::to_string(level));
        const std::uint64_t word = random.Next();
        const std::size_t size = 1 + word % 64;
        std::string content(size, static_cast<char>('a' + word % 26));
        const struct timespec times[2] = {{static_cast<time_t>(kBaseTime), 0}, {static_cast<time_t>(kBaseTime), 0}};
        if (::write(file, content.data(), size) != static_cast<ssize_t>(size) || ::futimens(file, times) != 0) {
            Fail("f.dat at level " + std::to_string(level));
        }
        ::close(file);
        if (level + 1 == levels) break;
        if (::mkdirat(dir, "d", 0755) != 0) Fail("d at level " + std::to_string(level));
        const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) Fail("d at level " + std::to_string(level));
        ::close(dir);
        dir = next;
    }
    ::close(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--depth") return MakeDeep(argv[2], Argument(argv[3]), Argument(argv[4]));
    if (argc != 7) {
        std::fprintf(stderr, "usage: make_tree DIR FILES DIRS MIN_BYTES MAX_BYTES SEED\n"
                             "       make_tree --depth DIR LEVELS SEED\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::uint64_t files = Argument(argv[2]);
    const std::uint64_t dirs = Argument(argv[3]);
    const std::uint64_t minBytes = Argument(argv[4]);
    const std::uint64_t maxBytes = Argument(argv[5]);
    const std::uint64_t seed = Argument(argv[6]);
    if (maxBytes < minBytes) {
        std::fprintf(stderr, "make_tree: MAX_BYTES below MIN_BYTES\n");
        return 2;
    }

    MakeDirectory(root);
    std::vector<std::string> dirPaths;
    const std::uint64_t tops = dirs / 50 > 0 ? dirs / 50 : 1;
    for (std::uint64_t i = 0; i < dirs; ++i) {
        if (i < tops) {
            dirPaths.push_back(root + "/" + Numbered('d', i, 3));
        } else {
            dirPaths.push_back(dirPaths[i % tops] + "/" + Numbered('e', i, 5));
        }
        MakeDirectory(dirPaths.back());
    }

    std::vector<std::uint64_t> buffer(kBufferBytes / 8);
    Random sizes{seed};
    for (std::uint64_t k = 0; k < files; ++k) {
        const std::string& dir = dirs > 0 ? dirPaths[k % dirs] : root;
        const std::string path = dir + "/" + Numbered('f', k, 7) + ".dat";
        const std::uint64_t size = minBytes + sizes.Next() % (maxBytes - minBytes + 1);
        // Each file's contents hang on its own number, not on the order of writing.
        Random contents{seed * 0x100000001B3ULL ^ (k + 1)};
        WriteFile(path, size, contents, buffer);
        SetTime(path, kBaseTime + 2 * static_cast<std::int64_t>(k % 1000000));
    }

    // Directory stamps last, deepest first, since every entry made changes them.
    for (std::uint64_t i = dirs; i-- > 0;) SetTime(dirPaths[i], kBaseTime - 2 * static_cast<std::int64_t>(i + 1));
    SetTime(root, kBaseTime - 2 * static_cast<std::int64_t>(dirs + 1));
    return 0;
}

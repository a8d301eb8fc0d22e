// Console text and colour, standard input, and what the process knows of
// itself: arguments, executable, debugger, time, locale.
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

PosixPlatform& PosixSystem() {
    static PosixPlatform platform;
    return platform;
}

Platform& SystemPlatform() { return PosixSystem(); }

void PosixPlatform::SetArguments(int argc, char** argv) {
    argv_.clear();
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) argv_.push_back(FromNative(argv[i]));
}

const PathStyle& PosixPlatform::Style() const { return PosixStyle(); }

PosixPlatform::~PosixPlatform() { FlushOut(); }

namespace {
constexpr std::size_t kOutBufferLimit = 64 * 1024;
}

void PosixPlatform::WriteOut(const std::wstring& text) {
    // A file or pipe gets the stream in few writes: it is flushed before
    // every read of input, every pause and at the end. A terminal shows each
    // text when the call returns.
    if (outIsTerminal_ < 0) outIsTerminal_ = ::isatty(STDOUT_FILENO) ? 1 : 0;
    outBuffer_ += NativeText(text);
    if (outIsTerminal_ == 1 || outBuffer_.size() >= kOutBufferLimit) FlushOut();
}

void PosixPlatform::FlushOut() {
    if (outBuffer_.empty()) return;
    posix::WriteAll(STDOUT_FILENO, outBuffer_.data(), outBuffer_.size());
    outBuffer_.clear();
}

void PosixPlatform::SetColour(TextColour colour) {
    // On a terminal only, and not when the user asks for none.
    const char* term = ::getenv("TERM");
    if (!::isatty(STDOUT_FILENO) || ::getenv("NO_COLOR") != nullptr || (term != nullptr && std::string(term) == "dumb"))
        return;
    FlushOut();
    const char* escape = nullptr;
    switch (colour) {
        case TextColour::Default:
            escape = "\x1b[0m";
            break;
        case TextColour::Highlight:
            escape = "\x1b[96m";
            break;
        case TextColour::Warning:
            escape = "\x1b[93m";
            break;
        case TextColour::Error:
            escape = "\x1b[91m";
            break;
    }
    if (escape == nullptr) return;
    posix::WriteAll(STDOUT_FILENO, escape, std::char_traits<char>::length(escape));
}

bool PosixPlatform::ReadInputLine(std::wstring& line) {
    // The question stands before the answer is awaited.
    FlushOut();
    // Byte by byte, so that nothing beyond this line is taken from a pipe
    // that a later prompt reads.
    std::string bytes;
    bool any = false;
    while (true) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        bytes += c;
    }
    if (!any) return false;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = FromNative(bytes);
    return true;
}

void PosixPlatform::ReleaseConsole() { FlushOut(); }

RawCommandLine PosixPlatform::CommandLine() {
    RawCommandLine raw;
    raw.isText = false;
    raw.argv = argv_;
    return raw;
}

std::wstring PosixPlatform::ExecutablePath() {
#if ZUNDA_LINUX
    std::string buffer(256, '\0');
    while (true) {
        const ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n < 0) break;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return FromNative(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
#endif
    // No /proc: the program as it was started, made absolute; a name alone
    // was found in PATH.
    if (argv_.empty()) return std::wstring();
    const std::string started = NativePath(argv_[0]);
    const char* path = ::getenv("PATH");
    if (started.find('/') == std::string::npos && path != nullptr) {
        for (const char* at = path;; ++at) {
            const char* end = at;
            while (*end != 0 && *end != ':') ++end;
            const std::string dir(at, end);
            const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + started;
            if (::access(candidate.c_str(), X_OK) == 0) return FullPath(FromNative(candidate));
            if (*end == 0) break;
            at = end;
        }
    }
    return FullPath(argv_[0]);
}

bool PosixPlatform::DebuggerPresent() {
#if !ZUNDA_LINUX
    return false;
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = "TracerPid:";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        for (std::size_t i = key.size(); i < line.size(); ++i) {
            if (line[i] >= '1' && line[i] <= '9') return true;
        }
        return false;
    }
    return false;
#endif
}

void PosixPlatform::Pause(unsigned milliseconds) {
    FlushOut();
    timespec left{};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

LocalDateTime PosixPlatform::Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    posix::LocalTime(ts.tv_sec, local);
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::wstring PosixPlatform::ThousandsSeparator() {
    const lconv* conv = ::localeconv();
    if (conv == nullptr || conv->thousands_sep == nullptr) return std::wstring();
    return FromNative(conv->thousands_sep);
}

}  // namespace zunda

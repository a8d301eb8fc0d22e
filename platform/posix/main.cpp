#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/entry.h"
#include "platform/posix/posix_platform.h"

namespace {

// Under a limit on the address space, what the helper threads reserve must
// not crowd out the walk: each would take a stack of the stack limit (8 MiB
// by default) and a malloc arena of 64 MiB, the arena made through a
// passing reservation of twice that, in which another thread's allocation
// can fail. One arena and stacks of 2 MiB (ample for the helpers' work)
// leave the limit to the run's data. Without a limit nothing changes.
void FitThreadsToAddressLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    if (::pthread_attr_setstacksize(&attr, 2u << 20) == 0) ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    FitThreadsToAddressLimit();
    // The user's locale gives the thousands separator.
    setlocale(LC_ALL, "");
    // A reader that goes away (a pipe to head) must not end the job part-way:
    // output that cannot be written is dropped and the job runs to its end.
    signal(SIGPIPE, SIG_IGN);
    zunda::PosixSystem().SetArguments(argc, argv);
    return zunda::ProgramEntry(zunda::SystemPlatform());
}

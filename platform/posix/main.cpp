#include <locale.h>
#include <signal.h>

#include "app/entry.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
    // The user's locale gives the thousands separator.
    setlocale(LC_ALL, "");
    // A reader that goes away (a pipe to head) must not end the job part-way:
    // output that cannot be written is dropped and the job runs to its end.
    signal(SIGPIPE, SIG_IGN);
    zunda::PosixSystem().SetArguments(argc, argv);
    return zunda::ProgramEntry(zunda::SystemPlatform());
}

#include <locale.h>

#include "app/entry.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
    // The user's locale gives the thousands separator.
    setlocale(LC_ALL, "");
    zunda::PosixSystem().SetArguments(argc, argv);
    return zunda::ProgramEntry(zunda::SystemPlatform());
}

// The program's entry. The core splits GetCommandLineW itself, so the
// arguments the run-time library made are not used.
#include "app/entry.h"

int wmain(int, wchar_t**) { return zunda::ProgramEntry(zunda::SystemPlatform()); }

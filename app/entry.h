#pragma once

#include "platform/platform.h"

namespace zunda {

// The whole run: console set-up, dispatch to one job or a list file, end of
// the run. Returns the exit code.
int ProgramEntry(Platform& os);

}  // namespace zunda

// What a pass works with: the platform, the job's settings and run context,
// the totals it adds to, the per-file prompt's last answer, and the console
// it writes every line to. The file operations below it print nothing.
#pragma once

#include <string>

#include "console/messages.h"
#include "job/job_state.h"
#include "platform/platform.h"

namespace zunda {

struct PassContext {
    Platform& os;
    const JobSettings& settings;
    const RunContext& context;
    RunTotals& totals;
    std::wstring& PromptAnswer;
    Console& console;

    const PathStyle& style() const { return os.Style(); }
};

}  // namespace zunda

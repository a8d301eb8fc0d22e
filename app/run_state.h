// What a run owns: the job state (the settings of the current job, its run
// context, totals and the per-file prompt's last answer) and the console.
// Each job resets the totals, the answer and the report text, and leaves
// them all behind, so that the list processing sees what the last job left.
#pragma once

#include <string>

#include "console/messages.h"
#include "job/job_state.h"
#include "platform/platform.h"
#include "sync/pass_context.h"

namespace zunda {

struct RunState {
    explicit RunState(Platform& platform) : os(platform), console(platform, totals) {}
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    Platform& os;
    JobSettings settings;
    RunContext context;
    RunTotals totals;
    std::wstring PromptAnswer;
    Console console;

    PassContext Pass() { return {os, settings, context, totals, PromptAnswer, console}; }
    const PathStyle& style() const { return os.Style(); }
};

}  // namespace zunda

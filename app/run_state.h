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
    // Counted errors that only asked: the confirmation to create a missing
    // target, which was then created.
    long long QuestionsAnswered = 0;
    // A failure that no message counts: a usage screen shown for a job that
    // lacks its target (not asked for), a list file that cannot be read.
    bool UncountedFailure = false;

    // Something of the run failed: a counted error that was more than a
    // question, or a failure that nothing counted.
    bool Failed() const { return console.CountedInRun() > QuestionsAnswered || UncountedFailure; }

    PassContext Pass() { return {os, settings, context, totals, PromptAnswer, console}; }
    const PathStyle& style() const { return os.Style(); }
};

}  // namespace zunda

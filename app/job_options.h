#pragma once

#include <string>

#include "job/job_state.h"

namespace zunda {

// Sets every flag of the settings from the option codes, with their
// implications, and returns the option string in upper case. Codes are single
// characters found anywhere in the string.
std::wstring ParseJobOptions(const std::wstring& optionString, JobSettings& settings);

}  // namespace zunda

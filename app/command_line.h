#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zunda {

// Splits a whole Windows command line: blanks and control characters and
// empty pairs of quotes before an argument are skipped; quotes open a
// stretch that keeps blanks; a backslash is an ordinary character. The first
// argument (the program's name) is included.
std::vector<std::wstring> SplitCommandLine(const std::wstring& text);

// Arguments 1 to 4 of the run; a missing argument is the empty string.
std::vector<std::wstring> RunArguments(const RawCommandLine& raw);

// The first argument asks for the usage screen: none at all, the marker and
// "?", and on POSIX also "-h" and "--help".
bool IsHelpRequest(const std::wstring& first, const PathStyle& style);

}  // namespace zunda

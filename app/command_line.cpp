#include "app/command_line.h"

namespace zunda {

namespace {

bool IsBlankOrControl(wchar_t c) { return static_cast<std::uint32_t>(c) >= 1 && static_cast<std::uint32_t>(c) <= 32; }

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
    std::vector<std::wstring> args;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        // Blanks, control characters and empty quote pairs come before an argument.
        while (i < n) {
            if (IsBlankOrControl(text[i])) {
                ++i;
            } else if (text[i] == L'"' && i + 1 < n && text[i + 1] == L'"') {
                i += 2;
            } else {
                break;
            }
        }
        if (i >= n || text[i] == 0) break;
        std::wstring arg;
        while (i < n && static_cast<std::uint32_t>(text[i]) > 32) {
            if (text[i] == L'"') {
                ++i;
                while (i < n && text[i] != L'"') arg += text[i++];
                if (i < n) ++i;
            } else {
                arg += text[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::vector<std::wstring> RunArguments(const RawCommandLine& raw) {
    std::vector<std::wstring> all;
    if (raw.isText) {
        all = SplitCommandLine(raw.text);
    } else {
        // The shell has split already; an empty argument is skipped, as an
        // empty pair of quotes is on Windows.
        for (std::size_t k = 0; k < raw.argv.size(); ++k) {
            if (k == 0 || !raw.argv[k].empty()) all.push_back(raw.argv[k]);
        }
    }
    std::vector<std::wstring> args(4);
    for (std::size_t k = 1; k < all.size() && k <= 4; ++k) args[k - 1] = all[k];
    return args;
}

bool IsHelpRequest(const std::wstring& first, const PathStyle& style) {
    if (first.empty() || first == std::wstring{style.optionMarker, L'?'}) return true;
    // POSIX users also ask for help this way.
    return !style.windows && (first == L"-h" || first == L"--help");
}

}  // namespace zunda

// The command-line split on any text, and the four run arguments from a text
// or from an argument vector (the input cut at NUL bytes, as a process's
// argument block is).
#include <algorithm>

#include "app/command_line.h"
#include "fuzz/fuzz_input.h"

namespace zunda {
namespace {

bool IsBlankOrControl(wchar_t c) { return static_cast<std::uint32_t>(c) >= 1 && static_cast<std::uint32_t>(c) <= 32; }

// Without any quote the split is plain: words between blanks and control
// characters, up to the first NUL.
std::vector<std::wstring> Words(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::wstring word;
    for (const wchar_t c : text.substr(0, text.find(L'\0'))) {
        if (!IsBlankOrControl(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

void CheckSplit(const std::wstring& text) {
    const std::vector<std::wstring> args = SplitCommandLine(text);
    std::vector<std::wstring> nonEmpty;
    std::size_t total = 0;
    for (const std::wstring& arg : args) {
        // Quotes are always removed; nothing is escaped.
        FUZZ_CHECK(arg.find(L'"') == std::wstring::npos);
        total += arg.size();
        if (!arg.empty()) nonEmpty.push_back(arg);
    }
    FUZZ_CHECK(total <= text.size());

    if (text.find(L'"') == std::wstring::npos) FUZZ_CHECK(args == Words(text));

    // Without a NUL to end it early, every character above blank other than
    // a quote lands in an argument, and nothing else is made up.
    const auto visible = [](const std::wstring& s) {
        return std::count_if(s.begin(), s.end(),
                             [](wchar_t c) { return static_cast<std::uint32_t>(c) > 32 && c != L'"'; });
    };
    if (text.find(L'\0') == std::wstring::npos) {
        std::ptrdiff_t inArgs = 0;
        for (const std::wstring& arg : args) inArgs += visible(arg);
        FUZZ_CHECK(inArgs == visible(text));
    }

    // Each argument written in quotes, one blank between them, splits back
    // into the same arguments; an empty one is an empty pair and vanishes.
    std::wstring quoted;
    for (const std::wstring& arg : args) quoted += L"\"" + arg + L"\" ";
    FUZZ_CHECK(SplitCommandLine(quoted) == nonEmpty);

    RawCommandLine raw;
    raw.isText = true;
    raw.text = text;
    const std::vector<std::wstring> run = RunArguments(raw);
    FUZZ_CHECK(run.size() == 4);
    for (std::size_t k = 0; k < 4; ++k) FUZZ_CHECK(run[k] == (k + 1 < args.size() ? args[k + 1] : std::wstring()));
}

void CheckArgv(std::vector<std::wstring> argv) {
    RawCommandLine raw;
    raw.argv = argv;
    const std::vector<std::wstring> run = RunArguments(raw);
    FUZZ_CHECK(run.size() == 4);
    // Empty arguments after the program's name do not count.
    if (!argv.empty()) argv.erase(std::remove(argv.begin() + 1, argv.end(), std::wstring()), argv.end());
    for (std::size_t k = 0; k < 4; ++k) FUZZ_CHECK(run[k] == (k + 1 < argv.size() ? argv[k + 1] : std::wstring()));
}

}  // namespace
}  // namespace zunda

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zunda;
    CheckSplit(fuzz::WideText(data, size));
    CheckArgv(size == 0 ? std::vector<std::wstring>() : fuzz::WideFields(data, size, 0));
    return 0;
}

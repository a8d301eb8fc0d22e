/*
 * Builds the usage screen from one table of lines written in the Windows form. For POSIX, each
 * line is converted as it is added, and a few extra lines go in before the last one. The single
 * "use:" line comes from the same table, so the full screen and the short message for a refused
 * option stay in step.
 */
#include "app/usage.h"

#include "console/messages.h"

namespace zunda {

namespace {

// The banner exists in the program only scrambled.
const char kScrambledBanner[] = "\x7a\x2e\x32\x3f\x7a\x39\x3b\x28\x3f\x3c\x2f\x36\x7a\x39\x35\x2a\x33\x3f\x28";

// Two positions matter here: the "use:" line is fetched by its index, kUsageLine, and the last
// entry must stay the empty one, because the POSIX lines are put in just before it.
const wchar_t* const kUsageLines[] = {
    L"                            e-mail: zunda@example.org",
    L"use: ZUNDA SourceDir[\\Mask] TargetDir [/mode+options]",
    L"  MODE Options:             u=update: Add new files + Refresh (=default backup)",
    L"  r=refresh existing only   a=add new files only ",
    L"  c=copy all files          d=update all to Target\\[NowDateTime]\\     (d4=date)",
    L"  m=mirror source to target k=copy all to Target\\file@NowDateTime.ext (k4=date)",
    L"                             ",
    L"  OPTIONS:                  s=recurse subdirectories",
    L"  b=bidirectional sync <>   f=copy folders only (no files)",
    L"  h=copy hidden/system/read v=keep old versions of file@bak@fDateTime (v4=date)",
    L"  p=prompt y-n each file    i=keep old versions \\@bak@\\[NowDateTime]\\ (i4=date)",
    L"  w=wait to press Enter     l=exclude source subdirs not existing on Target",
    L"  o=only test - no copy     y=ask before execute command line",
    L"  e=save (error) report.txt q=quiet mode (less prompts, no listing)",
    L"  z=don't use Recycle Bin",
    L"",
    L"or : ZUNDA /commandList.lst",
    L"     Sample line of *.lst:  SourceDir[\\Mask] > TargetDir [/mode+options]",
    L"",
};

const int kUsageLine = 1;  // "use: ZUNDA ...", after the contact line

// Where the POSIX build differs from the rules' screen, told before its last,
// empty line.
const wchar_t* const kPosixLines[] = {
    L"  -h --help --version; no colours with NO_COLOR set or TERM=dumb",
    L"  a list named without a folder: beside zunda, then in ~/.config/zunda/",
    L"  report.txt: beside zunda when writable there, else ~/.local/state/zunda/",
};

// The search resumes behind the inserted text, so a replacement that contains the searched string
// cannot loop forever. An empty search string would never end.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The POSIX screen: "/" in paths, "-" as the option and list marker.
std::wstring PosixForm(std::wstring line) {
    // The markers are matched with their surroundings because a plain "/" also stands in ordinary
    // text, such as "hidden/system/read", and must stay there.
    ReplaceAll(line, L"[/mode", L"[-mode");
    ReplaceAll(line, L"ZUNDA /commandList", L"ZUNDA -commandList");
    ReplaceAll(line, L"\\", L"/");
    return line;
}

}  // namespace

std::wstring UsageText(const PathStyle& style) {
    const std::string banner = UnscrambleText(kScrambledBanner);
    // Each byte of the banner widens to one wchar_t, which gives the right characters for ASCII
    // text only.
    std::wstring text = L"ZUNDA," + std::wstring(banner.begin(), banner.end()) +
                        L", ver." L"5.68.0 Unicode" L" -backup & synchronize\r\n";
    // Works only while kUsageLines is an array in this scope; a pointer would give a wrong count.
    const std::size_t count = sizeof kUsageLines / sizeof kUsageLines[0];
    for (std::size_t k = 0; k < count; ++k) {
        // True just before the closing empty line. The POSIX lines skip PosixForm, being written
        // in that form already.
        if (!style.windows && k + 1 == count) {
            for (const wchar_t* line : kPosixLines) text += std::wstring(line) + L"\r\n";
        }
        text += style.windows ? std::wstring(kUsageLines[k]) : PosixForm(kUsageLines[k]);
        text += L"\r\n";
    }
    return text;
}

std::wstring UsageLine(const PathStyle& style) {
    return style.windows ? kUsageLines[kUsageLine] : PosixForm(kUsageLines[kUsageLine]);
}

void ShowUsage(RunState& run) { run.os.WriteOut(UsageText(run.style())); }

}  // namespace zunda

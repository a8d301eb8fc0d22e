#include <gtest/gtest.h>

#include "app/job_options.h"

namespace zunda {
namespace {

// The flags, one letter each, in a fixed order, so one string shows them all:
// R A C M D K B S Y I V E W O P F H Q L Z, then the stamp kind and the mask.
std::string Flags(const JobSettings& s) {
    const bool flags[] = {s.Refresh,       s.AddNew,       s.CopyAll,          s.Mirror,
                          s.DatedTargetDir, s.DatedFileNames, s.Bidirectional,  s.Recurse,
                          s.AskBeforeRun,  s.KeepVersionsInDir, s.KeepVersionsBeside, s.SaveReport,
                          s.WaitForEnter,  s.TestOnly,     s.PromptEachFile,   s.FoldersOnly,
                          s.IncludeHidden, s.Quiet,        s.ExcludeMissingTargetDirs, s.UseRecycleBin};
    const char* letters = "RACMDKBSYIVEWOPFHQLZ";
    std::string text;
    for (int i = 0; i < 20; ++i) text += flags[i] ? letters[i] : '.';
    text += ' ';
    text += static_cast<char>(s.StampKind);
    text += s.SearchAttributes == 0x27 ? " 27" : (s.SearchAttributes == 0x20 ? " 20" : " ??");
    return text;
}

TEST(ParseJobOptions, CodesAndTheirImplications) {
    struct Case {
        const wchar_t* options;
        const char* flags;
    } cases[] = {
        {L"", "RA.................Z @ 20"},
        {L"/a", ".A.................Z @ 20"},
        {L"/r", "R..................Z @ 20"},
        {L"/ar", "RA.................Z @ 20"},
        {L"/u", "RA.................Z @ 20"},
        {L"/ua", ".A.................Z @ 20"},
        {L"/am", "RA.M...............Z @ 20"},
        {L"/ac", "RAC................Z @ 20"},
        {L"/ad", "RA..D..............Z @ 20"},
        {L"/ak", "RAC..K.............Z @ 20"},
        {L"/ag", "RAC..K.............Z 4 20"},
        {L"/k", "RAC..K.............Z @ 20"},
        {L"/g", "RAC..K.............Z 4 20"},
        {L"/k4", "RAC..K.............Z 4 20"},
        {L"/mb", "RA.M...............Z @ 20"},
        // D and K make a one-way job.
        {L"/bd", "RA..D..............Z @ 20"},
        {L"/bk", "RAC..K.............Z @ 20"},
        {L"/bi", "RA....B............Z @ 20"},
        {L"/bv", "RA....B...V........Z @ 20"},
        {L"/iv", "RA.......I.........Z @ 20"},
        // I is decided while B still stands.
        {L"/bdi", "RA..D..............Z @ 20"},
        {L"/pq", "RA............P....Z @ 20"},
        {L"/f", "RA.....S.......F...Z @ 20"},
        {L"/o", "RA..........WO.....Z @ 20"},
        {L"/US", "RA.....S...........Z @ 20"},
        {L"/us", "RA.....S...........Z @ 20"},
        {L"/u/s", "RA.....S...........Z @ 20"},
        {L"/hzeylw", "RA......Y..EW...H.L. @ 27"},
        {L"/q", "RA...............Q.Z @ 20"},
        {L"remark", "RACM.K.....E.......Z @ 20"},
    };
    for (const auto& c : cases) {
        JobSettings s;
        ParseJobOptions(c.options, s);
        EXPECT_EQ(Flags(s), c.flags) << "options " << std::string(c.options, c.options + wcslen(c.options));
    }
}

TEST(ParseJobOptions, ReturnsUpperCase) {
    JobSettings s;
    EXPECT_EQ(ParseJobOptions(L"/us\u00e4", s), L"/US\u00e4");
}

}  // namespace
}  // namespace zunda

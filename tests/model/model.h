// A differential test of whole jobs: a generator makes random source and
// target trees and option strings, an independent model of the rules computes
// the trees, the trash and the totals that a job must leave, and the real
// binary is run on the same trees. The model works on trees in memory and
// never looks at the product's code.
#pragma once

#include <ctime>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zunda_model {

// One entry of a tree. The case directory itself is a Dir whose children are
// "s" and "t".
struct Node {
    enum Kind { File, Dir, Fifo, Link } kind = Dir;
    std::string content;
    std::string link;        // where a symbolic link points, relative to its directory
    timespec mtime{};
    bool timeOfRun = false;  // written during the run without a time stamp
    unsigned mode = 0644;    // permission bits of files and FIFOs
    std::map<std::string, Node> children;
};

Node MakeDir(std::map<std::string, Node> children = {});
Node MakeFile(const std::string& content, time_t seconds, long nanoseconds = 0, unsigned mode = 0644);
Node MakeFifo(time_t seconds, unsigned mode = 0644);
Node MakeLink(const std::string& target);

// Components below the case directory, e.g. {"t", "sub", "a.txt"}.
using Path = std::vector<std::string>;

struct Case {
    std::uint64_t seed = 0;
    std::string name;      // regression cases only
    Node world;            // the case directory before the run
    Path sourceDir{"s"};
    Path targetDir{"t"};
    std::string mask;      // empty: none given, so "*.*" is added
    std::string options;   // the codes without the marker; empty: no option argument
    bool splitOptions = false;  // the codes spread over two arguments
    bool relative = false;      // source and target given relative to the case directory
    bool answerNo = false;      // every line of standard input is "n"
};

// The flags of a job, from its codes.
struct Settings {
    bool refresh = false, addNew = false, copyAll = false, mirror = false, datedDir = false, datedNames = false;
    bool twoWay = false, recurse = false, ask = false, keepInDir = false, keepBeside = false;
    bool testOnly = false, prompt = false, foldersOnly = false, includeHidden = false, quiet = false;
    bool excludeMissing = false, recycle = true;
    char stampKind = '@';
};
Settings ParseOptions(const std::string& codes);

// A file age: local time packed at two-second resolution, comparable as a
// number; none outside the years 1980 to 2107.
std::optional<std::int64_t> FileAge(time_t seconds);
// The start of the two-second step of local time that holds the time.
time_t TwoSecondStep(time_t seconds);
// yyyy-mm-dd, or yyyy-mm-dd_hh-nn-ss with the seconds as given.
std::string LocalStamp(time_t seconds, bool dateOnly);

struct Expected {
    Node world;
    std::vector<std::pair<std::string, Node>> trash;  // full path before the deletion, entry
    bool totalsShown = true;
    long long transferred = 0, seen = 0, kilobytes = 0, errors = 0;
    std::vector<std::string> messages;  // texts of warnings and error prompts
    int exitCode = 0;
};

struct ModelEnv {
    std::string base;      // the case directory
    bool windows = false;  // paths in messages as Z:\...
    time_t runTime = 0;    // the job's start: RunDate, RunDateTime, and the time of a copy
    // The names of a directory in the order the platform's search yields
    // them, for the one place where that order changes the outcome.
    std::function<std::vector<std::string>(const std::string& path, int pass)> order;
};

Expected RunModel(const Case& job, const ModelEnv& env);

// Random case number `seed`; the Windows build gets no POSIX-only features.
Case GenerateCase(std::uint64_t seed, bool windows);

}  // namespace zunda_model

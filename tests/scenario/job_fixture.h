// The texts a single job writes, built from paths of the test tree, and the
// order in which the binary's directory search yields a directory's names.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "scenario/expected_output.h"
#include "scenario/harness.h"

namespace zunda_test {

// The job tests name these pieces of the output without "expect::".
using expect::Header;
using expect::MaskAdded;
using expect::Totals;
using expect::Warning;

class JobTest : public ScenarioTest {
protected:
    // A path of the test tree as the binary writes it.
    std::string W(const std::string& rel) const { return P(Abs(rel)); }
    // A path below a target or source written by the binary.
    std::string In(const std::string& dir, const std::string& name) const { return dir + Sep() + name; }

    // A listing line whose marker is one sign: '+', '}', '{', '=', '^'.
    static std::string Line(char sign, const std::string& target) { return expect::Line(std::string(1, sign), target); }
    static std::string TestLine(const std::string& source, char sign, const std::string& target) {
        return "\r  " + source + " " + std::string(1, sign) + target + "\r\n";
    }
    static std::string Mkdir(const std::string& target) { return expect::MakeDirLine(target); }
    static std::string WaitLine() { return expect::Wait("wait"); }

    // One line of Listing() for a file.
    static std::string FileEntry(const std::string& name, const std::string& content, timespec mtime) {
        return name + " " + std::to_string(content.size()) + " " + ContentTag(content) + " " +
               TwoSecondUtc(mtime.tv_sec);
    }
    // Listing() text of the given entries, in its order.
    static std::string Tree(std::vector<std::string> entries) {
        std::sort(entries.begin(), entries.end());
        std::string text;
        for (const auto& entry : entries) text += entry + "\n";
        return text;
    }

    // The names of a directory in the order the binary's search yields them:
    // the file system's own order natively; Wine hands them out sorted by name
    // with ASCII case ignored, and names equal but for case by their code
    // units ("Readme.txt" before "readme.txt").
    std::vector<std::string> SearchOrder(const std::string& rel) const {
        std::vector<std::string> names = DirectoryNames(rel);
        if (Wine()) {
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                const auto upper = [](char x, char y) {
                    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
                };
                if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), upper)) return true;
                if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), upper)) return false;
                return a < b;
            });
        }
        return names;
    }

    // The stamps a job started between two moments could carry, in UTC (the
    // runs use TZ=UTC): "yyyy-mm-dd_hh-nn-ss", or "yyyy-mm-dd" with dateOnly.
    static std::vector<std::string> StampsBetween(time_t from, time_t to, bool dateOnly) {
        std::vector<std::string> stamps;
        for (time_t t = from; t <= to; ++t) {
            tm parts;
            gmtime_r(&t, &parts);
            char text[32];
            std::strftime(text, sizeof text, dateOnly ? "%Y-%m-%d" : "%Y-%m-%d_%H-%M-%S", &parts);
            if (std::find(stamps.begin(), stamps.end(), text) == stamps.end()) stamps.push_back(text);
        }
        return stamps;
    }
};

}  // namespace zunda_test

// Under Wine, tells tests/common/wine_retry.sh which failed tests saw Wine's
// own hiccup in one of their runs (and may run once more) and which failed
// without it (a fault of the program: never run again). The names go to
// files in ZUNDA_WINE_HICCUP_DIR; without it nothing is written.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/host.h"

namespace zunda_test {
namespace {

class HiccupListener : public ::testing::EmptyTestEventListener {
public:
    explicit HiccupListener(std::string dir) : dir_(std::move(dir)) {}

    void OnTestStart(const ::testing::TestInfo&) override { before_ = WineHiccups(); }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Failed()) return;
        const bool hiccup = WineHiccups() > before_;
        std::ofstream(dir_ + (hiccup ? "/hiccup-failures" : "/other-failures"), std::ios::app)
            << test.test_suite_name() << "." << test.name() << "\n";
    }

private:
    std::string dir_;
    int before_ = 0;
};

const bool kRegistered = [] {
    const std::string dir = Env("ZUNDA_WINE_HICCUP_DIR");
    if (UnderWine() && !dir.empty()) ::testing::UnitTest::GetInstance()->listeners().Append(new HiccupListener(dir));
    return true;
}();

}  // namespace
}  // namespace zunda_test

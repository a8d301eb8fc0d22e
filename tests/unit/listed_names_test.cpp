// A listing held for lookups: every name is found whatever order it is asked
// in, none that is not there, and a name is never taken for one that only
// begins like it.
#include "platform/listed_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zunda {
namespace {

std::vector<std::wstring> Names(std::size_t count) {
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(L"f" + std::to_wstring(i) + L".txt");
    return names;
}

TEST(ListedNames, FindsEveryNameInAnyOrder) {
    for (const std::size_t count : {0u, 1u, 7u, 5000u}) {
        SCOPED_TRACE(count);
        const std::vector<std::wstring> names = Names(count);
        ListedNames<std::size_t> table;
        for (std::size_t i = 0; i < names.size(); ++i) table.Add(names[i], i);
        table.Seal();
        ASSERT_EQ(table.size(), count);

        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        auto reversed = order;
        std::reverse(reversed.begin(), reversed.end());
        auto shuffled = order;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        // The listing's order, then others; each name twice in a row too.
        for (const auto& asked : {order, reversed, shuffled}) {
            for (const std::size_t i : asked) {
                for (int twice = 0; twice < 2; ++twice) {
                    const std::size_t* found = table.Find(names[i]);
                    ASSERT_NE(found, nullptr) << names[i];
                    EXPECT_EQ(*found, i);
                }
            }
        }
        EXPECT_EQ(table.Find(L"f.txt"), nullptr);
        EXPECT_EQ(table.Find(L""), nullptr);
    }
}

TEST(ListedNames, NameThatOnlyBeginsOrEndsLikeAnotherIsNotIt) {
    ListedNames<int> table;
    table.Add(L"ab", 1);
    table.Add(L"abc", 2);
    table.Add(L"b", 3);
    table.Seal();
    for (const wchar_t* missing : {L"a", L"abcd", L"bc", L"AB", L"c"})
        EXPECT_EQ(table.Find(missing), nullptr) << missing;
    ASSERT_NE(table.Find(L"b"), nullptr);
    EXPECT_EQ(*table.Find(L"b"), 3);
    // The one after the last found is not taken for a name that is missing.
    ASSERT_NE(table.Find(L"ab"), nullptr);
    EXPECT_EQ(table.Find(L"abx"), nullptr);
    ASSERT_NE(table.Find(L"abc"), nullptr);
    EXPECT_EQ(*table.Find(L"abc"), 2);
}

}  // namespace
}  // namespace zunda

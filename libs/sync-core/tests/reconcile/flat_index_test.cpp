#include "reconcile/flat_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tirva::sync::reconcile {
namespace {

// Random ids added, some of them again, while the index grows: it answers as a map does, for
// ids it holds and for ids it lacks.
TEST(IdIndex, AnswersAsAMapWhileItGrows) {
    std::mt19937 random(7);
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back("id-" + std::to_string(random() % 3000));
    IdIndex<int> index;
    std::unordered_map<std::string, int> expected;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        index[ids[i]] += static_cast<int>(i);
        expected[ids[i]] += static_cast<int>(i);
    }
    EXPECT_EQ(index.size(), expected.size());
    for (int i = 0; i < 3500; ++i) {
        const std::string id = "id-" + std::to_string(i);
        const auto found = expected.find(id);
        const int* value = index.find(id);
        ASSERT_EQ(value != nullptr, found != expected.end()) << id;
        if (value != nullptr) {
            EXPECT_EQ(*value, found->second) << id;
        }
    }
    EXPECT_FALSE(IdIndex<int>().contains(""));
}

}  // namespace
}  // namespace tirva::sync::reconcile

// The descendant walk of the department tree: depth first in list order, and
// a loop in the parent links ends the walk instead of running forever.
#include <gtest/gtest.h>

#include "dao/pg/org/department.h"

namespace {

std::vector<pg::SimpDept> Tree(const std::vector<std::pair<int32_t, int32_t>>& idFather) {
    std::vector<pg::SimpDept> out;
    out.reserve(idFather.size());
    for (auto [id, father] : idFather) {
        pg::SimpDept d;
        d.id = id;
        d.fatherid = father;
        out.push_back(d);
    }
    return out;
}

std::vector<int32_t> Ids(const std::vector<pg::SimpDept>& list) {
    std::vector<int32_t> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

TEST(DeptTree, DepthFirstInListOrder) {
    // 1 has children 2 and 5 (in that order); 2 has 3, 3 has 4; 6 is apart.
    auto list = Tree({{2, 1}, {6, 0}, {5, 1}, {4, 3}, {3, 2}});
    bool loop = false;
    EXPECT_EQ(Ids(pg::FindSimpDeptChildrens(list, 1, &loop)), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_FALSE(loop);
    EXPECT_TRUE(pg::FindSimpDeptChildrens(list, 4).empty());
}

TEST(DeptTree, LoopEndsTheWalk) {
    // 1 -> 2 -> 3 -> 1, and 4 under 3.
    auto list = Tree({{1, 3}, {2, 1}, {3, 2}, {4, 3}});
    bool loop = false;
    EXPECT_EQ(Ids(pg::FindSimpDeptChildrens(list, 1, &loop)), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_TRUE(loop);
    // A long chain does not exhaust the stack.
    std::vector<std::pair<int32_t, int32_t>> chain;
    for (int32_t i = 1; i <= 30000; ++i) chain.emplace_back(i, i - 1);
    EXPECT_EQ(pg::FindSimpDeptChildrens(Tree(chain), 0).size(), 30000u);
}

}  // namespace

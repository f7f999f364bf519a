#pragma once
// Class trees: archives whose records name a parent record of their own kind
// (executive item classes, scene item classes, document classes). A class
// travels in two shapes that differ only in `fatherid`: the short one
// carries the parent's id, the full one the parent as a short record.
//
// The tree's rules, kept under the tree's lock with the write they guard: a
// parent is 0 (top level) or a stored class, never the class itself nor one
// of its live descendants; a class with a live child is not deleted.
// tree_impl.h turns a tree's configuration into the archive declarations
// that run them.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

// The fields of a class; `Father` is the parent's id (short shape) or the
// parent's short record (full shape).
template <class Father>
struct TreeClass {
    int32_t id = 0;
    std::string name;
    std::string description;
    Father fatherid{};
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;  // on writes only the id counts, set from the session
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    BOOST_DESCRIBE_CLASS(TreeClass, (),
                         (id, name, description, fatherid, status, createdate, createuser, modifydate, modifyuser, ts,
                          dr),
                         (), ())
};

// The full shape of a tree whose short shape is Simp, with the writes every
// tree has (tree_impl.h runs them from the tree's configuration).
template <class Simp>
struct TreeRecord : TreeClass<Simp> {
    // 0 when no other live class has the name, the tree's duplicate status, 90902.
    pub::ResStatus CheckNameExist(std::string& err) const;
    // Parent rules (the tree's own-parent status, 90903 for a parent that
    // names no class), name check, insert; sets id.
    pub::ResStatus Add(std::string& err);
    // Parent rules (own parent, 90903, the tree's loop status), name check,
    // the guarded update (10001).
    pub::ResStatus Edit(std::string& err);
    // 0, or the status of the first reference found (a live child first), or 90902.
    pub::ResStatus CheckIsUsed(std::string& err) const;
    // Marks it deleted after the use check: 0, a use status, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // Drops the class's cache entry when there is one.
    void DelFromLocalCache() const;
    // The live classes, the latest change first, each parent filled (90904
    // and none when empty; a parent id that names no class ends the list with 90902).
    static std::pair<std::vector<TreeRecord>, pub::ResStatus> List(std::string& err);
    // The same as short records.
    static std::pair<std::vector<Simp>, pub::ResStatus> SimpList(std::string& err);
    // Deletes every class of the list in one transaction, or none.
    static pub::ResStatus DeleteMany(const std::vector<TreeRecord>& classes, int32_t modifyUserId, std::string& err);
    // The sync of the short records.
    static pub::ResStatus Sync(ListSync<Simp>& s, std::string& err);

    BOOST_DESCRIBE_CLASS(TreeRecord, (TreeClass<Simp>), (), (), ())
};

// The parent's id of either shape.
inline int32_t FatherID(int32_t father) { return father; }
template <class F>
int32_t FatherID(const F& father) {
    return father.id;
}

// All descendants of `id` within `list` (records with `id` and `fatherid`),
// depth first: each child in list order, right after it its own subtree.
// Linear in the list: children are indexed by parent once, and the walk
// keeps its own stack. A parent link that leads back to a record already
// visited sets `loop` and is not followed again, so stored loops end the walk.
template <class T>
std::vector<T> FindDescendants(const std::vector<T>& list, int32_t id, bool* loop = nullptr) {
    std::unordered_map<int32_t, std::vector<size_t>> children;
    for (size_t i = 0; i < list.size(); ++i) children[FatherID(list[i].fatherid)].push_back(i);

    std::vector<T> out;
    std::unordered_set<int32_t> visited{id};
    // Each frame: a parent and the position of its next child.
    std::vector<std::pair<int32_t, size_t>> stack{{id, 0}};
    while (!stack.empty()) {
        auto& [parent, next] = stack.back();
        auto it = children.find(parent);
        if (it == children.end() || next >= it->second.size()) {
            stack.pop_back();
            continue;
        }
        const T& child = list[it->second[next++]];
        if (!visited.insert(child.id).second) {
            if (loop) *loop = true;
            continue;
        }
        out.push_back(child);
        stack.emplace_back(child.id, 0);
    }
    return out;
}

}  // namespace pg

#pragma once
// The archive declarations of a class tree (tree.h), built from the tree's
// configuration. Only the trees' .cpp files include this. A tree's .cpp
// specializes TreeConfig for its short record and instantiates the writes:
//
//   template <>
//   struct TreeConfig<SimpEIClass> {
//       using Full = ExectiveItemClass;   // fatherid: the parent's short record
//       using Simp = SimpEIClass;         // fatherid: the parent's id
//       static constexpr TreeSql sql = QV_TREE_SQL("eic", "exectiveitemclass");
//       static constexpr pub::ResStatus duplicate = ..., fatherSelf = ..., fatherCircle = ...;
//       static const pub::DocType& Kind();   // cache kind of the short record
//       static const UseCheck& Uses();       // the child row first
//       static constexpr ArchiveTexts texts{...};  // writes, the full list, reader, sync, batch
//       static constexpr const char* simpListQuery = ..., *simpListRow = ...;
//   };
//   template struct TreeRecord<SimpEIClass>;
//
// TreeOf<config>::Full runs the writes and the full list (each parent
// filled through the short reader), TreeOf<config>::Simp the cached
// reader, the short list and the sync.
#include <exception>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/tree.h"

namespace pg {

// The statements of one tree.
struct TreeSql {
    ArchiveSql simp;  // the short shape: reader, short list, sync, delete, lock
    Stmt fullList;    // the live classes with the parent as "fatherid.id"
    Stmt unique;      // $1 the name, $2 the class's own id
    Stmt add;         // $1.. name, description, parent id, status, creator
    Stmt edit;        // the same, modifier, id, posted ts
    Stmt live;        // id and parent id of every live class
    Stmt exists;      // $1 an id: stored classes, deleted ones too
};

#define QV_TREE_COLUMNS(FATHER) "id, classname as name, description, " FATHER ", status, " QV_ARCHIVE_STAMPS

#define QV_TREE_SQL(KEY, TABLE)                                                                                       \
    ::pg::TreeSql {                                                                                                   \
        .simp = QV_ARCHIVE_SQL(KEY, TABLE, QV_TREE_COLUMNS("fatherid")),                                             \
        .fullList = {KEY ".fulllist",                                                                                 \
                     "select " QV_TREE_COLUMNS("fatherid as \"fatherid.id\"") " from " TABLE                          \
                     " where dr=0 order by ts desc"},                                                                 \
        .unique = {KEY ".checkname", "select count(id) from " TABLE " where dr=0 and classname=$1 and id<>$2"},        \
        .add = {KEY ".add", "insert into " TABLE "(classname, description, fatherid, status, createuserid) "          \
                            "values($1,$2,$3,$4,$5) returning id"},                                                   \
        .edit = {KEY ".edit", "update " TABLE " set classname=$1, description=$2, fatherid=$3, status=$4, "           \
                              "modifyuserid=$5, modify_time=current_timestamp, ts=current_timestamp "                 \
                              "where id=$6 and ts=$7 and dr=0"},                                                      \
        .live = {KEY ".livetree", "select id, fatherid from " TABLE " where dr=0"},                                   \
        .exists = {KEY ".exists", "select count(id) from " TABLE " where id=$1"},                                     \
    }

// One class as the tree's walk sees it.
struct TreeLink {
    int32_t id = 0;
    int32_t fatherid = 0;
};
BOOST_DESCRIBE_STRUCT(TreeLink, (), (id, fatherid))

namespace tree {

constexpr ArchiveSql WithList(ArchiveSql s, Stmt list) {
    s.list = list;
    return s;
}

constexpr ArchiveTexts WithList(ArchiveTexts t, const char* query, const char* row) {
    t.listQuery = query;
    t.listRow = row;
    return t;
}

// Whether `father` may become the parent of `id` on the live tree `links`
// (records with id and fatherid): `circle` when it is one of id's
// descendants, or when the stored links below id already loop (any parent
// would keep a loop that no walk can end); else 0.
template <class Link>
pub::ResStatus CheckLoop(const std::vector<Link>& links, int32_t id, int32_t father, pub::ResStatus circle) {
    bool loop = false;
    for (const auto& d : FindDescendants(links, id, &loop))
        if (d.id == father) return circle;
    return loop ? circle : pub::StatusOK;
}

}  // namespace tree

template <class C>
struct TreeOf {
    // The short shape: cached reader, short list, sync.
    struct Simp {
        using Record = typename C::Simp;
        static constexpr ArchiveSql sql = C::sql.simp;
        static const pub::DocType& Kind() { return C::Kind(); }
        static const UseCheck& Uses() { return C::Uses(); }
        static constexpr ArchiveTexts texts = tree::WithList(C::texts, C::simpListQuery, C::simpListRow);
    };

    // The full shape: the writes and the full list.
    struct Full {
        using Record = typename C::Full;
        static constexpr ArchiveSql sql = tree::WithList(C::sql.simp, C::sql.fullList);
        static constexpr Stmt unique = C::sql.unique;
        static constexpr pub::ResStatus duplicate = C::duplicate;
        static auto Key(const Record& r) { return std::tie(r.name); }
        static constexpr Stmt add = C::sql.add;
        static constexpr Stmt edit = C::sql.edit;
        static auto Values(const Record& r) { return std::tie(r.name, r.description, r.fatherid.id, r.status); }
        static const pub::DocType& Kind() { return C::Kind(); }
        static const UseCheck& Uses() { return C::Uses(); }
        static constexpr ArchiveTexts texts = C::texts;
        static std::string Label(const Record& r) { return r.name; }

        // Each parent and person is read once per list.
        struct Memo : ArchiveMemo {
            std::unordered_map<int32_t, typename C::Simp> parents;
        };

        // The parent through the short reader (a deleted one still shows),
        // then creator and modifier.
        static pub::ResStatus Fill(Record& r, Memo& memo, std::string& err) {
            if (r.fatherid.id > 0) {
                if (auto it = memo.parents.find(r.fatherid.id); it != memo.parents.end()) {
                    r.fatherid = it->second;
                } else {
                    if (pub::ResStatus st = archive::Read<Simp>(r.fatherid, err); Failed(st, err)) return st;
                    memo.parents.emplace(r.fatherid.id, r.fatherid);
                }
            }
            return archive::FillStamps(r, memo.persons, err);
        }

        // The parent rules, under the tree's lock before the name check: a
        // parent above 0 is not the class itself, names a stored class, and
        // (on edit) is none of the class's live descendants. A loop already
        // stored below the class answers as a loop.
        static pub::ResStatus CheckFirst(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
            const int32_t father = r.fatherid.id;
            if (father <= 0) return pub::StatusOK;
            if (father == r.id) return C::fatherSelf;
            std::vector<TreeLink> links;
            try {
                if (!Exists(tx, C::sql.exists, father)) {
                    err = "parent class " + std::to_string(father) + " does not exist";
                    return pub::StatusResReject;
                }
                if (op == Write::Add) return pub::StatusOK;
                links = ReadRows<TreeLink>(Exec(tx, C::sql.live));
            } catch (const std::exception& e) {
                err = Fail(C::simpListQuery, e);
                return pub::StatusInternalError;
            }
            return tree::CheckLoop(links, r.id, father, C::fatherCircle);
        }
    };
};

// Each tree's configuration, by its short record.
template <class Simp>
struct TreeConfig;

template <class Simp>
using TreeFull = typename TreeOf<TreeConfig<Simp>>::Full;

template <class Simp>
pub::ResStatus TreeRecord<Simp>::CheckNameExist(std::string& err) const {
    return archive::CheckUnique<TreeFull<Simp>>(*this, err);
}
template <class Simp>
pub::ResStatus TreeRecord<Simp>::Add(std::string& err) {
    return archive::Add<TreeFull<Simp>>(*this, err);
}
template <class Simp>
pub::ResStatus TreeRecord<Simp>::Edit(std::string& err) {
    return archive::Edit<TreeFull<Simp>>(*this, err);
}
template <class Simp>
pub::ResStatus TreeRecord<Simp>::CheckIsUsed(std::string& err) const {
    return archive::CheckUsed<TreeFull<Simp>>(*this, err);
}
template <class Simp>
pub::ResStatus TreeRecord<Simp>::Delete(std::string& err) {
    return archive::Delete<TreeFull<Simp>>(*this, err);
}
template <class Simp>
void TreeRecord<Simp>::DelFromLocalCache() const {
    archive::DropCache<TreeFull<Simp>>(*this);
}
template <class Simp>
std::pair<std::vector<TreeRecord<Simp>>, pub::ResStatus> TreeRecord<Simp>::List(std::string& err) {
    return archive::List<TreeFull<Simp>>(err);
}
template <class Simp>
std::pair<std::vector<Simp>, pub::ResStatus> TreeRecord<Simp>::SimpList(std::string& err) {
    return archive::List<typename TreeOf<TreeConfig<Simp>>::Simp>(err);
}
template <class Simp>
pub::ResStatus TreeRecord<Simp>::DeleteMany(const std::vector<TreeRecord>& classes, int32_t modifyUserId,
                                            std::string& err) {
    return archive::DeleteMany<TreeFull<Simp>>(classes, modifyUserId, err);
}
template <class Simp>
pub::ResStatus TreeRecord<Simp>::Sync(ListSync<Simp>& s, std::string& err) {
    return archive::Sync<typename TreeOf<TreeConfig<Simp>>::Simp>(s, err);
}

}  // namespace pg

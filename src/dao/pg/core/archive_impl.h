#pragma once
// The operations of every archive, run from its declaration (archive.h).
// Only archives' .cpp files include this.
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/core/archive.h"
#include "dao/pg/core/checks.h"
#include "dao/pg/core/listsync_impl.h"
#include "dao/pg/core/personCache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/usecheck.h"
#include "dao/pg/core/voucherFile.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

// What one list, sync or read keeps between its rows: each person is read
// once. A declaration that fills more links derives its Memo from it.
struct ArchiveMemo {
    PersonMemo persons;
};

// Filled copies of cached records that lists link to, kept for the whole
// process by id, each with the record-cache text it was read from. A copy
// stands only while the cache holds that very text: an edit drops or
// rewrites the entry, and the next read sees the change. The cache text is
// kept apart only when it differs from the copy's own JSON (an entry written
// by an older build); usually the copy's text is the key. Bounded: when the
// texts kept pass `kMaxBytes` the copies are dropped and read again.
template <class R>
class SharedCopies {
public:
    static constexpr size_t kMaxBytes = size_t{32} << 20;

    // Shares the copy of `id` into out when it was read from `text`.
    bool Find(int32_t id, std::string_view text, codec::Shared<R>& out) {
        std::lock_guard lock(mu_);
        auto it = copies_.find(id);
        if (it == copies_.end() || text != KeyOf(it->second)) return false;
        out = it->second.link;
        return true;
    }
    void Keep(int32_t id, std::string text, const codec::Shared<R>& link) {
        Copy copy{{}, link};
        if (const std::string* own = link.Text(); !own || *own != text) copy.text = std::move(text);
        const size_t size = KeyOf(copy).size();
        std::lock_guard lock(mu_);
        if (auto it = copies_.find(id); it != copies_.end()) {
            bytes_ -= KeyOf(it->second).size();
            copies_.erase(it);
        }
        if (bytes_ + size > kMaxBytes) {
            copies_.clear();
            bytes_ = 0;
        }
        bytes_ += size;
        copies_.emplace(id, std::move(copy));
    }

private:
    struct Copy {
        std::string text;  // empty: the link's own text is the cache text
        codec::Shared<R> link;
    };
    static const std::string& KeyOf(const Copy& c) {
        const std::string* own = c.link.Text();
        return c.text.empty() && own ? *own : c.text;
    }

    std::mutex mu_;
    std::unordered_map<int32_t, Copy> copies_;
    size_t bytes_ = 0;
};

// Whether a fill names the record's cache kind. Told apart by matching the
// template argument, not by comparing it with nullptr: where null pointer
// checks are kept (-fno-delete-null-pointer-checks, which GCC's UBSan null and
// nonnull checks imply) any object may lie at address 0, and an object's
// address compared with nullptr is then no constant expression.
template <const pub::DocType* Kind>
inline constexpr bool kNamesKind = true;
template <>
inline constexpr bool kNamesKind<nullptr> = false;

// Fills a shared link whose id is above 0 through the record's reader, and
// writes its JSON text once. With the record's cache kind (whose reader
// fills it from the cached text alone), the process's copy read from the
// same text is shared instead (SharedCopies). 0 or the reader's status.
// Declared in archive.h.
template <class R, pub::ResStatus (R::*Reader)(std::string&), const pub::DocType* Kind>
pub::ResStatus FillShared(codec::Shared<R>& r, std::string& err) {
    if (r.id <= 0) return pub::StatusOK;
    static SharedCopies<R> copies;
    std::string text;
    if constexpr (kNamesKind<Kind>) {
        // Compared where the cache holds it: a scene item's text runs to tens
        // of kilobytes, and a hit copies none of it. A failed read is a miss.
        bool found = false;
        cache::ReadMany(*Kind, {r.id}, [&](size_t, const std::string_view* v) {
            if (!v || v->empty()) return;
            if (copies.Find(r.id, *v, r)) found = true;
            else text.assign(*v);
        });
        if (found) return pub::StatusOK;
    }
    R record;
    record.id = r.id;
    pub::ResStatus st = (record.*Reader)(err);
    const bool ok = st == pub::StatusOK && err.empty();
    r.Hold(std::move(record), ok);
    if (ok && !text.empty()) copies.Keep(r.id, std::move(text), r);
    return st;
}

// Fills the linked records of one kind across the rows of one list, sync or
// read: each id is read once through the record's reader (and so through the
// record cache) and copied to every row that names it. Only filled records
// are kept, so a failing id fails every row that names it alike. Shared
// links are filled by FillShared.
template <class R, pub::ResStatus (R::*Reader)(std::string&), const pub::DocType* Kind = nullptr>
class LinkMemo {
public:
    // Fills r when its id is above 0; 0 or the reader's status.
    pub::ResStatus Fill(R& r, std::string& err) {
        if (r.id <= 0) return pub::StatusOK;
        if (auto it = seen_.find(r.id); it != seen_.end()) {
            r = it->second;
            return pub::StatusOK;
        }
        pub::ResStatus st = (r.*Reader)(err);
        if (st == pub::StatusOK && err.empty()) seen_.emplace(r.id, r);
        return st;
    }

    // The same for a shared link: every row that names the id shares one
    // filled copy, written as JSON once.
    pub::ResStatus Fill(codec::Shared<R>& r, std::string& err) {
        if (r.id <= 0) return pub::StatusOK;
        if (auto it = shared_.find(r.id); it != shared_.end()) {
            r = it->second;
            return pub::StatusOK;
        }
        pub::ResStatus st = FillShared<R, Reader, Kind>(r, err);
        if (st == pub::StatusOK && err.empty()) shared_.emplace(r.id, r);
        return st;
    }

    // Takes a record read elsewhere, live and with its links filled, as the
    // shared copy for its id: the rows that name it then read nothing.
    void Seed(R record) {
        codec::Shared<R> s;
        s.Hold(std::move(record));
        shared_.insert_or_assign(s.id, std::move(s));
    }

private:
    std::unordered_map<int32_t, R> seen_;
    std::unordered_map<int32_t, codec::Shared<R>> shared_;
};

namespace archive {

template <class D>
using Record = typename D::Record;

namespace detail {

template <class D>
struct MemoOf {
    using type = ArchiveMemo;
};
template <class D>
    requires requires { typename D::Memo; }
struct MemoOf<D> {
    using type = typename D::Memo;
};

// Runs `st` with the values of a tuple followed by `more`.
template <class Tuple, class... More>
pqxx::result ExecWith(pqxx::transaction_base& tx, const Stmt& st, const Tuple& values, const More&... more) {
    return std::apply([&](const auto&... v) { return Exec(tx, st, v..., more...); }, values);
}

// An archive whose records carry rows (archive.h).
template <class D>
concept WithRows = requires { typename D::Row; D::rowSql; };

// An archive with a record cache.
template <class D>
concept Cached = requires { D::Kind(); };

template <class D>
void Drop(int32_t id) {
    if constexpr (Cached<D>) DropCached(D::Kind(), id);
}

template <class D>
auto AddValuesOf(const Record<D>& r) {
    if constexpr (requires { D::AddValues(r); }) return D::AddValues(r);
    else return D::Values(r);
}

// The unique check in `tx`: `id` is the record's own (0 for a new one).
template <class D>
pub::ResStatus Unique(pqxx::transaction_base& tx, const Record<D>& r, int32_t id, std::string& err) {
    if constexpr (requires { D::unique; }) {
        try {
            if (ExecWith(tx, D::unique, D::Key(r), id)[0][0].template as<int64_t>() > 0) return D::duplicate;
        } catch (const std::exception& e) {
            err = Fail(D::texts.check, e);
            return pub::StatusInternalError;
        }
    }
    return pub::StatusOK;
}

// Under the table lock: the unique check, then the declaration's links check.
template <class D>
pub::ResStatus Verify(pqxx::transaction_base& tx, const Record<D>& r, Write op, std::string& err) {
    // A new record has no id yet: one posted with an add must not exempt the
    // record that holds it from the check.
    const int32_t own = op == Write::Add ? 0 : r.id;
    if constexpr (requires { D::CheckFirst(tx, r, op, err); })
        if (pub::ResStatus st = D::CheckFirst(tx, r, op, err); Failed(st, err))
            return st == pub::StatusOK ? pub::StatusInternalError : st;
    if (pub::ResStatus st = Unique<D>(tx, r, own, err); Failed(st, err)) return st;
    if constexpr (WithRows<D>)
        if (!r.body || r.body->empty()) return pub::StatusVoucherNoBody;
    if constexpr (requires { D::CheckLinks(tx, r, op, err); })
        if (pub::ResStatus st = D::CheckLinks(tx, r, op, err); Failed(st, err))
            return st == pub::StatusOK ? pub::StatusInternalError : st;
    if constexpr (WithRows<D>) {
        if constexpr (requires(const typename D::Row& row) { D::CheckRowLinks(tx, row, err); }) {
            for (const auto& row : *r.body) {
                if (row.id != 0 && row.dr != 0) continue;  // a removal: its links no longer matter
                if (pub::ResStatus st = D::CheckRowLinks(tx, row, err); Failed(st, err))
                    return st == pub::StatusOK ? pub::StatusInternalError : st;
            }
        }
    }
    return pub::StatusOK;
}

// ---- the rows of an archive with rows, inside the header's transaction ----
// Each sets `step` to the log text of the statement it runs, for the
// caller's catch; a refusal is returned.

// Add: every posted row inserted live under the new header.
template <class D>
void AddRows(pqxx::transaction_base& tx, const Record<D>& r, int32_t headerId, const char*& step) {
    step = D::rowTexts.addRow;
    for (const auto& row : *r.body) ExecWith(tx, D::rowAdd, D::RowValues(row), headerId, r.createuser.id, 0);
}

// Edit: id 0 inserted; others updated (dr as posted) under their own ts and
// the header's id. A header left without a live row is refused.
template <class D>
pub::ResStatus EditRows(pqxx::transaction_base& tx, const Record<D>& r, const char*& step) {
    const int32_t user = r.modifyuser.id;
    pub::ResStatus st = ReconcileRows(
        *r.body,
        [&](const auto& row) {
            step = D::rowTexts.editRowInsert;
            ExecWith(tx, D::rowAdd, D::RowValues(row), r.id, user, user);
            return pub::StatusOK;
        },
        [&](const auto& row) {
            step = D::rowTexts.editRowUpdate;
            return ExecWith(tx, D::rowEdit, D::RowValues(row), user, row.dr, row.id, r.id, row.ts).affected_rows() == 0
                       ? pub::StatusOtherEdit
                       : pub::StatusOK;
        });
    if (st != pub::StatusOK) return st;
    step = D::rowTexts.editLive;
    if (Exec(tx, D::rowSql.live, r.id)[0][0].template as<int64_t>() == 0) return pub::StatusVoucherNoBody;
    return pub::StatusOK;
}

// Delete: the carried rows under their own ts, then every live row left, so
// that no live row stays under a deleted header.
template <class D>
pub::ResStatus RemoveRows(pqxx::transaction_base& tx, const Record<D>& r, int32_t user, const char* text,
                          const char*& step) {
    step = text;
    if (r.body)
        for (const auto& row : *r.body)
            if (Exec(tx, D::rowSql.remove, user, row.id, r.id, row.ts).affected_rows() == 0)
                return pub::StatusOtherEdit;
    Exec(tx, D::rowSql.removeRest, user, r.id);
    return pub::StatusOK;
}

// The use check before a delete, on committed data: 0 for an archive that
// declares none (nothing that names its records holds them back).
template <class D, class... Conn>
pub::ResStatus UsedBy(int32_t id, std::string& err, Conn&... conn) {
    if constexpr (requires { D::Uses(); }) return RunUseCheck(conn..., D::Uses(), id, err);
    else return pub::StatusOK;
}

template <class D>
constexpr bool HasFiles = requires { D::files; };
template <class D>
constexpr bool CreatorOnly = [] {
    if constexpr (requires { D::creatorOnly; }) return D::creatorOnly;
    else return false;
}();

// The creator test: the live record's stored creator must be `user`; a
// record that is gone or another's answers 10001.
template <class D>
pub::ResStatus Owner(pqxx::transaction_base& tx, int32_t id, int32_t user, std::string& err) {
    if constexpr (CreatorOnly<D>) {
        try {
            pqxx::result r = Exec(tx, D::sql.owner, id);
            if (r.empty() || r[0][0].template as<int32_t>() != user) return pub::StatusOtherEdit;
        } catch (const std::exception& e) {
            err = Fail(D::texts.owner, e);
            return pub::StatusInternalError;
        }
    }
    return pub::StatusOK;
}

// The posted attachments of a write, on a copy: the reply keeps them as posted.
// Add stores every one as new, whatever id it carries.
template <class D>
pub::ResStatus SaveFiles(pqxx::transaction_base& tx, const Record<D>& r, int32_t id, int32_t user, Write op,
                         std::string& err) {
    if constexpr (HasFiles<D>) {
        if (!r.files) return pub::StatusOK;
        std::vector<VoucherFile> files = *r.files;
        if (op == Write::Add)
            for (auto& f : files) f.id = 0;
        const FileTexts texts = op == Write::Add ? FileTexts{D::texts.addFile, D::texts.addFile}
                                                 : FileTexts{D::texts.editFileInsert, D::texts.editFileUpdate};
        return SaveVoucherFiles(tx, D::files, id, 0, files, user, err, texts);
    }
    return pub::StatusOK;
}

template <class D>
pub::ResStatus RemoveFiles(pqxx::transaction_base& tx, const Record<D>& r, int32_t user, const char* text,
                           std::string& err) {
    if constexpr (HasFiles<D>) {
        if (r.files) return DeleteOwnedVoucherFiles(tx, D::files, r.id, 0, *r.files, user, err, text);
    }
    return pub::StatusOK;
}

template <class D>
pub::ResStatus AfterWrite(pqxx::transaction_base& tx, const Record<D>& r, Write op, const char*& step) {
    if constexpr (requires { D::AfterWrite(tx, r, op, step); }) return D::AfterWrite(tx, r, op, step);
    else return pub::StatusOK;
}

// The table lock, logged as the declaration's lock text where it has one.
template <class D>
void Lock(pqxx::transaction_base& tx, const char*& step) {
    if constexpr (D::texts.lock != nullptr) step = D::texts.lock;
    Exec(tx, D::sql.lock);
}

// The status of a delete's database failure.
template <class D>
constexpr pub::ResStatus DeleteFailed() {
    if constexpr (requires { D::deleteFailed; }) return D::deleteFailed;
    else return pub::StatusInternalError;
}

template <class D>
void AfterCommit(const Record<D>& r, Write op) {
    if constexpr (requires { D::AfterCommit(r, op); }) D::AfterCommit(r, op);
}

// A copy stored by a reader that read the row before a write committed
// would outlive the writer's drop of the entry: once stored, the reader
// looks at the row's stamp again and drops its copy when the row changed
// since it was read (or when that look fails).
template <class D>
void DropIfChanged(const Record<D>& r) {
    std::string err;
    bool current = false;
    if (Lease c = Acquire(err)) {
        try {
            pqxx::nontransaction tx(*c);
            current = Exec(tx, D::current, r.id, r.ts)[0][0].template as<int64_t>() > 0;
        } catch (const std::exception&) {
            current = false;
        }
    }
    if (!current) DropCached(D::Kind(), r.id);
}

}  // namespace detail

template <class D>
using Memo = typename detail::MemoOf<D>::type;

// Creator, then modifier, each when its id is above 0.
template <class R>
pub::ResStatus FillStamps(R& r, PersonMemo& persons, std::string& err) {
    if (pub::ResStatus st = persons.Fill(r.createuser, err); Failed(st, err)) return st;
    return persons.Fill(r.modifyuser, err);
}

// The links of a row of an archive with rows.
template <class D, class Row>
pub::ResStatus FillRow(Row& row, Memo<D>& memo, std::string& err) {
    if constexpr (requires { D::FillRow(row, memo, err); }) return D::FillRow(row, memo, err);
    else return FillStamps(row, memo.persons, err);
}

namespace detail {
struct NoRows {};
template <class D>
struct RowOf {
    using type = NoRows;
};
template <class D>
    requires requires { typename D::Row; }
struct RowOf<D> {
    using type = typename D::Row;
};
}  // namespace detail

// The live rows of the headers of one list, by header id.
template <class D>
using Bodies = std::unordered_map<int32_t, std::vector<typename detail::RowOf<D>::type>>;

// Fills the live rows of header r and moves them into r.body: 90906 when it
// has none.
template <class D>
pub::ResStatus FillBody(Record<D>& r, std::vector<typename D::Row> rows, Memo<D>& memo, std::string& err) {
    if (rows.empty()) return pub::StatusVoucherNoBody;
    for (auto& row : rows)
        if (pub::ResStatus st = FillRow<D>(row, memo, err); Failed(st, err)) return st;
    r.body = std::move(rows);
    return pub::StatusOK;
}

// The live rows of header r into r.body, each filled: 90906 when it has none.
template <class D>
pub::ResStatus ReadBody(Record<D>& r, Memo<D>& memo, std::string& err) {
    std::vector<typename D::Row> rows;
    if (pub::ResStatus st = LoadRows(rows, D::rowTexts.bodyQuery, D::rowTexts.bodyRow, err, D::rowSql.body, r.id);
        st != pub::StatusOK)
        return st;
    return FillBody<D>(r, std::move(rows), memo, err);
}

// The live rows of every live header of a list in one statement, not one
// per header.
template <class D>
pub::ResStatus ReadBodies(const std::vector<Record<D>>& heads, Bodies<D>& out, std::string& err) {
    std::vector<int32_t> ids;
    for (const auto& h : heads)
        if (h.dr == 0) ids.push_back(h.id);
    std::vector<typename D::Row> rows;
    if (pub::ResStatus st =
            LoadRows(rows, D::rowTexts.bodyQuery, D::rowTexts.bodyRow, err, D::rowSql.bodies, IntArrayText(ids));
        st != pub::StatusOK)
        return st;
    // Each header's rows are moved once, into a list of their own size.
    std::unordered_map<int32_t, size_t> counts;
    for (const auto& row : rows) ++counts[row.hid];
    for (const auto& [hid, n] : counts) out[hid].reserve(n);
    for (auto& row : rows) out[row.hid].push_back(std::move(row));
    return pub::StatusOK;
}

// The links of a record read from the table; a live record of an archive
// with rows gets its rows too, from `bodies` when the list read them.
template <class D>
pub::ResStatus Fill(Record<D>& r, Memo<D>& memo, std::string& err, Bodies<D>* bodies = nullptr) {
    pub::ResStatus st;
    if constexpr (requires { D::Fill(r, memo, err); }) st = D::Fill(r, memo, err);
    else st = FillStamps(r, memo.persons, err);
    if constexpr (detail::HasFiles<D>) {
        if (Failed(st, err)) return st;
        std::vector<VoucherFile> files;
        st = GetVoucherFiles(D::files, FilesOf::Header, r.id, files, err, D::texts.readerFiles);
        r.files.reset();
        if (!files.empty()) r.files = std::move(files);
    }
    if constexpr (detail::WithRows<D>) {
        if (Failed(st, err) || r.dr != 0) return st;
        if (!bodies) return ReadBody<D>(r, memo, err);
        auto it = bodies->find(r.id);
        if (it == bodies->end()) return pub::StatusVoucherNoBody;
        auto rows = std::move(it->second);
        bodies->erase(it);
        return FillBody<D>(r, std::move(rows), memo, err);
    }
    return st;
}

// A row of a list or sync: an archive with attachments takes the record's
// cached copy when there is one (its attachments are a read of their own),
// and caches what it filled.
template <class D>
pub::ResStatus FillListed(Record<D>& r, Memo<D>& memo, std::string& err, Bodies<D>* bodies = nullptr) {
    if constexpr (detail::HasFiles<D>) {
        if (ReadCached(D::Kind(), r.id, r)) return pub::StatusOK;
        pub::ResStatus st = Fill<D>(r, memo, err, bodies);
        if (!Failed(st, err)) cache::Set(D::Kind(), r.id, codec::Encode(r));
        return st;
    } else {
        return Fill<D>(r, memo, err, bodies);
    }
}

// 0 when no other live record holds the record's key, the duplicate status
// when one does, 90902. Outside any transaction, without the lock: it only
// informs; the writes check again under the lock.
template <class D>
pub::ResStatus CheckUnique(const Record<D>& r, std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    pqxx::nontransaction tx(*c);
    return detail::Unique<D>(tx, r, r.id, err);
}

// Unique check, links check, insert; sets r.id after the commit.
template <class D>
pub::ResStatus Add(Record<D>& r, std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = D::texts.addPrepare;
    int32_t newID = 0;
    // A failure of the database (an error text, not a refusal) once the
    // transaction began.
    auto aborted = [&r, &err](pub::ResStatus st) {
        if constexpr (requires { D::Aborted(r); })
            if (!err.empty()) D::Aborted(r);
        return st;
    };
    try {
        auto tx = c.Begin();
        detail::Lock<D>(tx, step);
        if (pub::ResStatus st = detail::Verify<D>(tx, r, Write::Add, err); Failed(st, err)) return aborted(st);
        step = D::texts.addInsert;
        newID = detail::ExecWith(tx, D::add, detail::AddValuesOf<D>(r), r.createuser.id)[0][0].template as<int32_t>();
        if constexpr (detail::WithRows<D>) detail::AddRows<D>(tx, r, newID, step);
        if (pub::ResStatus st = detail::SaveFiles<D>(tx, r, newID, r.createuser.id, Write::Add, err); Failed(st, err))
            return aborted(st == pub::StatusOK ? pub::StatusInternalError : st);
        Record<D> added = r;
        added.id = newID;
        if (pub::ResStatus st = detail::AfterWrite<D>(tx, added, Write::Add, step); st != pub::StatusOK) return st;
        step = D::texts.addCommit;
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return aborted(pub::StatusInternalError);
    }
    r.id = newID;
    detail::AfterCommit<D>(r, Write::Add);
    return pub::StatusOK;
}

// Unique check (before the stamp test, so a stale edit of a duplicate value
// reports the duplicate), links check, the guarded update; the cache entry
// goes after the commit.
template <class D>
pub::ResStatus Edit(Record<D>& r, std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        const char* step = D::texts.editPrepare;
        try {
            auto tx = c.Begin();
            detail::Lock<D>(tx, step);
            if (pub::ResStatus st = detail::Owner<D>(tx, r.id, r.modifyuser.id, err); Failed(st, err)) return st;
            if (pub::ResStatus st = detail::Verify<D>(tx, r, Write::Edit, err); Failed(st, err)) return st;
            step = D::texts.editExec;
            pqxx::result res = detail::ExecWith(tx, D::edit, D::Values(r), r.modifyuser.id, r.id, r.ts);
            if (res.affected_rows() == 0) {
                if constexpr (D::texts.editOther != nullptr) logger::Info(D::texts.editOther);
                return pub::StatusOtherEdit;
            }
            if constexpr (detail::WithRows<D>)
                if (pub::ResStatus st = detail::EditRows<D>(tx, r, step); st != pub::StatusOK) return st;
            if (pub::ResStatus st = detail::SaveFiles<D>(tx, r, r.id, r.modifyuser.id, Write::Edit, err);
                Failed(st, err))
                return st == pub::StatusOK ? pub::StatusInternalError : st;
            if (pub::ResStatus st = detail::AfterWrite<D>(tx, r, Write::Edit, step); st != pub::StatusOK) return st;
            step = D::texts.editCommit;
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail(step, e);
            return pub::StatusInternalError;
        }
    }
    detail::Drop<D>(r.id);
    detail::AfterCommit<D>(r, Write::Edit);
    return pub::StatusOK;
}

// 0 when nothing live names the record, else the first naming row's status.
template <class D>
pub::ResStatus CheckUsed(const Record<D>& r, std::string& err) {
    return detail::UsedBy<D>(r.id, err);
}

// The use check on committed data, then the guarded soft delete.
template <class D>
pub::ResStatus Delete(Record<D>& r, std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        if (pub::ResStatus st = detail::UsedBy<D>(r.id, err, *c); Failed(st, err)) return st;
        const char* step = D::texts.deletePrepare;
        try {
            pqxx::work tx(*c);
            if (pub::ResStatus st = detail::Owner<D>(tx, r.id, r.modifyuser.id, err); Failed(st, err)) return st;
            step = D::texts.deleteExec;
            if (Exec(tx, D::sql.remove, r.modifyuser.id, r.id, r.ts).affected_rows() == 0) {
                if constexpr (requires { D::DeleteOther(r); }) D::DeleteOther(r);
                else if constexpr (D::texts.deleteOther != nullptr) logger::Info(D::texts.deleteOther);
                return pub::StatusOtherEdit;
            }
            if constexpr (detail::WithRows<D>)
                if (pub::ResStatus st = detail::RemoveRows<D>(tx, r, r.modifyuser.id, D::rowTexts.deleteRow, step);
                    st != pub::StatusOK)
                    return st;
            if (pub::ResStatus st = detail::RemoveFiles<D>(tx, r, r.modifyuser.id, D::texts.deleteFile, err);
                Failed(st, err))
                return st == pub::StatusOK ? pub::StatusInternalError : st;
            step = D::texts.deleteCommit;
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail(step, e);
            return detail::DeleteFailed<D>();
        }
    }
    detail::Drop<D>(r.id);
    if constexpr (requires { D::AfterDelete(r); }) D::AfterDelete(r);
    return pub::StatusOK;
}

namespace detail {

// The batch delete of an archive: use checks, the soft delete, cache drops.
template <class D>
BatchDelete BatchPlan() {
    return BatchDelete{
        .check = [](pqxx::connection_base& conn, int32_t id,
                    std::string& e) { return detail::UsedBy<D>(id, e, conn); },
        .stmtName = D::sql.remove.name,
        .updateSql = D::sql.remove.sql,
        .dbFailStatus = detail::DeleteFailed<D>(),
        .beginFailed = D::texts.batchBegin,
        .prepareFailed = D::texts.batchPrepare,
        .execFailed = D::texts.batchExec,
        .otherEdit = D::texts.batchOther ? D::texts.batchOther : "",
        .commitFailed = D::texts.batchCommit,
        .afterCommit =
            [](int32_t id) {
                detail::Drop<D>(id);
                if constexpr (requires { D::AfterBatchDelete(id); }) D::AfterBatchDelete(id);
            },
        .afterItem = {},
        .execFailedFor = D::texts.batchExecTail == nullptr
                             ? std::function<std::string(const BatchItem&)>{}
                             : [](const BatchItem& item) {
                                   return D::texts.batchExec + item.label + D::texts.batchExecTail;
                               },
        .otherEditFor = D::texts.batchOtherTail == nullptr
                            ? std::function<std::string(const BatchItem&)>{}
                            : [](const BatchItem& item) {
                                  return D::texts.batchOther + item.label + D::texts.batchOtherTail;
                              },
    };
}

}  // namespace detail

// Every record or none: the use checks first on the batch's own connection,
// then one transaction in posted order; cache entries go after the commit.
template <class D, class R>
pub::ResStatus DeleteMany(const std::vector<R>& records, int32_t userId, std::string& err) {
    std::vector<BatchItem> items = BatchItemsOf(records);
    if constexpr (requires { D::Label(records.front()); })
        for (size_t i = 0; i < records.size(); ++i) items[i].label = D::Label(records[i]);
    if constexpr (detail::CreatorOnly<D> || detail::HasFiles<D> || detail::WithRows<D>) {
        // The creator test needs the acting user, and the rows and attachments
        // the posted records: a plan of this call.
        BatchDelete plan = detail::BatchPlan<D>();
        if constexpr (detail::CreatorOnly<D>)
            plan.check = [userId](pqxx::connection_base& conn, int32_t id, std::string& e) {
                if (pub::ResStatus st = detail::UsedBy<D>(id, e, conn); Failed(st, e)) return st;
                pqxx::nontransaction tx(conn);
                return detail::Owner<D>(tx, id, userId, e);
            };
        // Each record's rows and attachments go in the same transaction, after its header.
        plan.afterItem = [&records](pqxx::transaction_base& tx, size_t i, int32_t user, std::string& e) {
            if constexpr (detail::WithRows<D>) {
                const char* step = D::rowTexts.batchRow;
                try {
                    if (pub::ResStatus st = detail::RemoveRows<D>(tx, records[i], user, D::rowTexts.batchRow, step);
                        st != pub::StatusOK)
                        return st;
                } catch (const std::exception& ex) {
                    e = Fail(step, ex);
                    return pub::StatusInternalError;
                }
            }
            return detail::RemoveFiles<D>(tx, records[i], user, D::texts.batchFile, e);
        };
        return pg::DeleteBatch(plan, items, userId, err);
    } else {
        static const BatchDelete plan = detail::BatchPlan<D>();
        return pg::DeleteBatch(plan, items, userId, err);
    }
}

// The record whose id is set, through the record cache (kind:id); deleted
// records too. No row: 90902. A copy is cached only when every link filled.
template <class D>
pub::ResStatus Read(Record<D>& r, std::string& err) {
    err.clear();
    if (ReadCached(D::Kind(), r.id, r)) return pub::StatusOK;
    Record<D> row;
    pub::ResStatus st = LoadRow(row, D::texts.reader, err, D::sql.byId, r.id);
    if (st == pub::StatusResNoData) {
        err = Fail(D::texts.reader, std::string_view("sql: no rows in result set"));
        return pub::StatusInternalError;
    }
    if (st != pub::StatusOK) return st;
    Memo<D> memo;
    st = Fill<D>(row, memo, err);
    r = std::move(row);
    if (Failed(st, err)) return st == pub::StatusOK ? pub::StatusInternalError : st;
    cache::Set(D::Kind(), r.id, codec::Encode(r));
    if constexpr (requires { D::current; }) detail::DropIfChanged<D>(r);
    return pub::StatusOK;
}

// The rows of `st` with each row's links filled by fill(row, err): 90904
// with no rows; a failing fill ends the list with the rows before it.
template <class D, class FillFn, class... Args>
std::pair<std::vector<Record<D>>, pub::ResStatus> ListWith(FillFn&& fill, const char* queryFailed,
                                                           const char* rowFailed, std::string& err, const Stmt& st,
                                                           const Args&... args) {
    err.clear();
    std::vector<Record<D>> rows;
    if (pub::ResStatus s = LoadRows(rows, queryFailed, rowFailed, err, st, args...); s != pub::StatusOK)
        return {{}, s};
    if (rows.empty()) return {{}, pub::StatusResNoData};
    return FillEach(std::move(rows), err, std::forward<FillFn>(fill));
}

// The plain list: live rows, newest change first.
template <class D>
std::pair<std::vector<Record<D>>, pub::ResStatus> List(std::string& err) {
    Memo<D> memo;
    if constexpr (detail::WithRows<D>) {
        err.clear();
        std::vector<Record<D>> heads;
        if (pub::ResStatus s = LoadRows(heads, D::texts.listQuery, D::texts.listRow, err, D::sql.list);
            s != pub::StatusOK)
            return {{}, s};
        if (heads.empty()) return {{}, pub::StatusResNoData};
        Bodies<D> bodies;
        if (pub::ResStatus s = ReadBodies<D>(heads, bodies, err); s != pub::StatusOK) return {{}, s};
        return FillEach(std::move(heads), err,
                        [&](Record<D>& r, std::string& e) { return FillListed<D>(r, memo, e, &bodies); });
    } else {
        return ListWith<D>([&](Record<D>& r, std::string& e) { return FillListed<D>(r, memo, e); },
                           D::texts.listQuery, D::texts.listRow, err, D::sql.list);
    }
}

// The list sync from s.queryts.
template <class D>
pub::ResStatus Sync(ListSync<Record<D>>& s, std::string& err) {
    static const SyncPlan plan{D::sql.syncLatest, D::sql.syncRows, D::texts.syncLatest, D::texts.syncRows,
                               D::texts.syncRow};
    Memo<D> memo;
    return RunListSync(s, plan, [&](Record<D>& r, std::string& e) { return FillListed<D>(r, memo, e); }, err);
}

// Drops the record's cache entry when there is one.
template <class D>
void DropCache(const Record<D>& r) {
    DropCached(D::Kind(), r.id);
}

}  // namespace archive

template <class R>
pub::ResStatus Archived<R>::Add(std::string& err) {
    return archive::Add<ArchiveOf<R>>(static_cast<R&>(*this), err);
}
template <class R>
pub::ResStatus Archived<R>::Edit(std::string& err) {
    return archive::Edit<ArchiveOf<R>>(static_cast<R&>(*this), err);
}
template <class R>
pub::ResStatus Archived<R>::Delete(std::string& err) {
    return archive::Delete<ArchiveOf<R>>(static_cast<R&>(*this), err);
}
template <class R>
pub::ResStatus Archived<R>::CheckUnique(std::string& err) const {
    return archive::CheckUnique<ArchiveOf<R>>(static_cast<const R&>(*this), err);
}
template <class R>
pub::ResStatus Archived<R>::CheckUsed(std::string& err) const {
    return archive::CheckUsed<ArchiveOf<R>>(static_cast<const R&>(*this), err);
}
template <class R>
pub::ResStatus Archived<R>::Read(std::string& err) {
    return archive::Read<ArchiveOf<R>>(static_cast<R&>(*this), err);
}
template <class R>
void Archived<R>::DelFromLocalCache() const {
    archive::DropCache<ArchiveOf<R>>(static_cast<const R&>(*this));
}
template <class R>
std::pair<std::vector<R>, pub::ResStatus> Archived<R>::List(std::string& err) {
    return archive::List<ArchiveOf<R>>(err);
}
template <class R>
pub::ResStatus Archived<R>::DeleteMany(const std::vector<R>& records, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<ArchiveOf<R>>(records, modifyUserId, err);
}
template <class R>
pub::ResStatus Archived<R>::Sync(ListSync<R>& s, std::string& err) {
    return archive::Sync<ArchiveOf<R>>(s, err);
}

}  // namespace pg

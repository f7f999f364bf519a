/*
 * Reads and writes the attachment rows of six tables through prepared statements that are built
 * once per table from one template and kept in a static array indexed by FileTable. The readers
 * run one select on a pooled connection, fill files from the cache in a single pass, and give the
 * connection back before FillVoucherFiles reads the remaining files and persons. The writers run
 * inside the caller's transaction and bind each attachment to the owner that Owner derives. Their
 * updates are guarded by id, dr = 0 and ts, so a stale row gives StatusOtherEdit. Removal only
 * sets dr = 1.
 */
#include "dao/pg/core/voucherFile.h"

#include <array>
#include <pqxx/pqxx>

#include "dao/cache/cache.h"
#include "dao/pg/core/personCache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Position i holds the table of FileTable value i; Stmts and FileTableName index by that cast, so
// this order must follow the enum's order.
constexpr std::array<const char*, 6> kTableNames = {
    "executedoc_file", "disposedoc_file", "lpaissuedoc_file", "trainrecord_file", "traincourse_file", "document_file",
};

// The statements of one attachment table. The six tables have the same
// columns, so their statements differ only in the table's name, which comes
// from the fixed list above.
struct TableStmts {
    // Both arrays are indexed by the enum below, whose order must match the ops list in Build.
    std::string names[9];
    std::string sqls[9];
    enum { ByRow, ByHeader, ByHeaderOnly, Insert, Update, Remove, RemoveOwned, ByHeaders, ByRows };
    // The pointers point into this object's strings; Stmts hands out a static instance, so they
    // stay valid for the whole run.
    Stmt Get(int which) const { return Stmt{names[which].c_str(), sqls[which].c_str()}; }
};

// billInBid is true only for DisposeDoc, and it picks the owner column that Remove matches the
// bill id against.
TableStmts Build(const std::string& table, bool billInBid) {
    const std::string select =
        "select id, billbid, billhid, fileid as \"file.fileid\", create_time as createdate, "
        "createuserid as \"createuser.id\", modify_time as modifydate, modifyuserid as \"modifyuser.id\", ts, dr "
        "from " + table + " where dr = 0 and ";
    // The column that holds the bill's own id.
    const std::string billCol = billInBid ? "billbid" : "billhid";
    TableStmts s;
    // The operation names follow the enum's order: index 3 is Insert, so its statement is named
    // "vfile.executedoc_file.insert" for the first table.
    const char* ops[9] = {"byrow",  "byheader",    "byheaderonly", "insert", "update",
                          "remove", "removeowned", "byheaders",    "byrows"};
    for (int i = 0; i < 9; ++i) s.names[i] = "vfile." + table + "." + ops[i];
    s.sqls[TableStmts::ByRow] = select + "billbid = $1 order by id";
    s.sqls[TableStmts::ByHeader] = select + "billhid = $1 order by id";
    // Matches the header's own files: billbid 0 marks an attachment that no bill row owns.
    s.sqls[TableStmts::ByHeaderOnly] = select + "billhid = $1 and billbid = 0 order by id";
    // $1 an array of ids in PostgreSQL's text form: "{3,5,8}".
    s.sqls[TableStmts::ByHeaders] = select + "billhid = any($1::int[]) order by id";
    s.sqls[TableStmts::ByRows] = select + "billbid = any($1::int[]) order by id";
    // The columns are (billbid, billhid, ...), so callers pass the row id before the header id.
    s.sqls[TableStmts::Insert] =
        "insert into " + table + " (billbid, billhid, fileid, createuserid) values ($1, $2, $3, $4) returning id";
    // $1 is the dr the client sent, so this one statement both keeps an attachment and removes it.
    s.sqls[TableStmts::Update] =
        "update " + table +
        " set dr = $1, modifyuserid = $2, modify_time = current_timestamp, ts = current_timestamp "
        "where id = $3 and dr = 0 and ts = $4 and billhid = $5 and billbid = $6";
    // Only the bill column is checked, not the full owner; DeleteOwnedVoucherFiles uses
    // RemoveOwned for that.
    s.sqls[TableStmts::Remove] =
        "update " + table +
        " set dr = 1, modifyuserid = $1, modify_time = current_timestamp, ts = current_timestamp "
        "where id = $2 and dr = 0 and ts = $3 and " + billCol + " = $4";
    s.sqls[TableStmts::RemoveOwned] =
        "update " + table +
        " set dr = 1, modifyuserid = $1, modify_time = current_timestamp, ts = current_timestamp "
        "where id = $2 and dr = 0 and ts = $3 and billhid = $4 and billbid = $5";
    return s;
}

const TableStmts& Stmts(FileTable t) {
    // A function-local static is built once, on first use, and its initialisation is thread-safe
    // in C++11 and later.
    static const std::array<TableStmts, 6> all = [] {
        std::array<TableStmts, 6> a;
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = Build(kTableNames[i], static_cast<FileTable>(i) == FileTable::DisposeDoc);
        return a;
    }();
    return all[static_cast<size_t>(t)];
}

constexpr Stmt kFileExists{"vfile.fileexists", "select count(*) from filelist where id = $1"};

// The header and row ids under which a bill's attachment is stored: a
// disposal doc keeps its own id in billbid, the others in billhid with the
// row in billbid.
std::pair<int32_t, int32_t> Owner(FileTable t, int32_t billID, int32_t rowID) {
    // The row id is ignored here: DisposeDoc with billID 7 and rowID 3 gives {0, 7}, while
    // ExecuteDoc with the same ids gives {7, 3}.
    if (t == FileTable::DisposeDoc) return {0, billID};
    return {billID, rowID};
}

}  // namespace

const char* FileTableName(FileTable t) { return kTableNames[static_cast<size_t>(t)]; }

// The rows are moved into out one by one. On failure, out holds the attachments finished so far
// and the rest stay in rows.
pub::ResStatus FillVoucherFiles(std::vector<VoucherFile>&& rows, std::vector<VoucherFile>& out, PersonMemo& persons,
                                std::string& err) {
    out.clear();
    out.reserve(rows.size());
    for (auto& vf : rows) {
        // A fileid of 0 means no file, and fileRead means ReadCachedFiles already filled it;
        // either case skips the read.
        if (vf.file.fileid > 0 && !vf.fileRead) {
            if (auto s = vf.file.GetFileInfoByID(err); s != pub::StatusOK) return s;
        }
        if (auto s = persons.Fill(vf.createuser, err); s != pub::StatusOK) return s;
        if (auto s = persons.Fill(vf.modifyuser, err); s != pub::StatusOK) return s;
        out.push_back(std::move(vf));
    }
    return pub::StatusOK;
}

namespace {

// Fills the files of `rows` from their cached copies in one pass over the
// cache (one round trip per few hundred keys with Redis) instead of one read
// per file. A file without a copy, or whose copy does not decode, is left to
// FillVoucherFiles' own read.
void ReadCachedFiles(std::vector<VoucherFile>& rows) {
    // The two lists run in parallel: at[k] is the row of ids[k]. For example, fileids [0, 5, 9]
    // give ids [5, 9] and at [1, 2].
    std::vector<int32_t> ids;
    std::vector<size_t> at;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].file.fileid <= 0) continue;
        ids.push_back(rows[i].file.fileid);
        at.push_back(i);
    }
    if (ids.empty()) return;
    // The callback's i indexes ids; a null view means the cache has no copy of that file.
    cache::ReadMany(pub::DocFile, ids, [&](size_t i, const std::string_view* v) {
        if (!v) return;
        // The entry is locked while we look at it: decode only, no cache call.
        File f;
        f.fileid = ids[i];
        // Decode returns an error text. The copy is decoded into a fresh File, so a copy that does
        // not decode leaves the row untouched.
        if (!codec::Decode(*v, f).empty()) return;
        rows[at[i]].file = std::move(f);
        rows[at[i]].fileRead = true;
    });
}

// The rows of statement `which` with `param`, their files filled from the
// cache where it has them; the rest unfilled.
pub::ResStatus ReadFileRows(FileTable t, int which, const std::string& param, std::vector<VoucherFile>& rows,
                            std::string& err, std::string_view queryFailMsg) {
    // The fills take connections of their own: this one goes back first.
    auto c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        // A nontransaction runs the select without begin or commit and sees only committed rows.
        pqxx::nontransaction tx(*c);
        rows = ReadRows<VoucherFile>(Exec(tx, Stmts(t).Get(which), param));
    } catch (const std::exception& e) {
        // When no message is given, the log text names the table and the operation.
        if (queryFailMsg.empty())
            err = Fail(std::string("GetVoucherFiles ") + FileTableName(t), "query", e);
        else
            err = Fail(queryFailMsg, e);
        return pub::StatusInternalError;
    }
    // Runs after the rows are read; the connection goes back when this function returns, before
    // any fill takes one of its own.
    ReadCachedFiles(rows);
    return pub::StatusOK;
}

}  // namespace

pub::ResStatus GetVoucherFiles(FileTable t, FilesOf of, int32_t id, std::vector<VoucherFile>& out, std::string& err,
                               std::string_view queryFailMsg) {
    out.clear();
    err.clear();
    int which = of == FilesOf::Row ? TableStmts::ByRow : of == FilesOf::Header ? TableStmts::ByHeader
                                                                                : TableStmts::ByHeaderOnly;
    std::vector<VoucherFile> rows;
    // The id is sent as text and bound as $1 of the chosen select.
    if (auto s = ReadFileRows(t, which, std::to_string(id), rows, err, queryFailMsg); s != pub::StatusOK) return s;
    // Each call gets a fresh memo, so persons are shared only among this read's attachments.
    PersonMemo persons;
    return FillVoucherFiles(std::move(rows), out, persons, err);
}

pub::ResStatus ReadVoucherFilesOf(FileTable t, const std::vector<int32_t>& ids,
                                  std::unordered_map<int32_t, std::vector<VoucherFile>>& out, std::string& err,
                                  std::string_view queryFailMsg) {
    return ReadVoucherFilesOf(t, FilesOf::Header, ids, out, err, queryFailMsg);
}

pub::ResStatus ReadVoucherFilesOf(FileTable t, FilesOf of, const std::vector<int32_t>& ids,
                                  std::unordered_map<int32_t, std::vector<VoucherFile>>& out, std::string& err,
                                  std::string_view queryFailMsg) {
    out.clear();
    err.clear();
    // An empty list returns an empty map without running a query.
    if (ids.empty()) return pub::StatusOK;
    // Builds the array text, such as "{3,5,8}", that ByHeaders and ByRows cast to int[].
    const std::string list = IntArrayText(ids);
    std::vector<VoucherFile> rows;
    // Anything other than Row, HeaderOnly included, is read by billhid like Header.
    const bool byRow = of == FilesOf::Row;
    if (auto s = ReadFileRows(t, byRow ? TableStmts::ByRows : TableStmts::ByHeaders, list, rows, err, queryFailMsg);
        s != pub::StatusOK)
        return s;
    // The select orders by id, so each owner's list keeps id order; files and persons stay
    // unfilled here.
    for (auto& vf : rows) out[byRow ? vf.billbid : vf.billhid].push_back(std::move(vf));
    return pub::StatusOK;
}

std::pair<std::vector<VoucherFile>, pub::ResStatus> VoucherFilesOf(FileTable t, FilesOf of, int32_t id,
                                                                   std::string& err, std::string_view queryFailMsg) {
    std::vector<VoucherFile> files;
    // On failure, files holds whatever GetVoucherFiles filled before the failing step.
    pub::ResStatus st = GetVoucherFiles(t, of, id, files, err, queryFailMsg);
    return {std::move(files), st};
}

pub::ResStatus SaveVoucherFiles(pqxx::transaction_base& tx, FileTable t, int32_t billID, int32_t rowID,
                                std::vector<VoucherFile>& files, int32_t userID, std::string& err,
                                FileTexts texts) {
    err.clear();
    const TableStmts& st = Stmts(t);
    const auto [hid, bid] = Owner(t, billID, rowID);
    const std::string op = std::string("SaveVoucherFiles ") + FileTableName(t);
    for (auto& vf : files) {
        // The owner the client sent is replaced, so an attachment can only be written under this
        // bill.
        vf.billhid = hid;
        vf.billbid = bid;
        try {
            if (vf.id == 0) {
                // A fileid of 0 skips the existence check and is inserted as sent.
                if (vf.file.fileid > 0 && Exec(tx, kFileExists, vf.file.fileid).at(0).at(0).as<int64_t>() == 0) {
                    err = "file " + std::to_string(vf.file.fileid) + " does not exist";
                    logger::Error(op + " file check failed", {logger::Err(err)});
                    return pub::StatusFileNotExist;
                }
                auto r = Exec(tx, st.Get(TableStmts::Insert), bid, hid, vf.file.fileid, userID);
                vf.id = r.at(0).at(0).as<int32_t>();
                vf.createuser.id = userID;
            } else {
                // No affected rows means the ts is stale, the row was already removed, or it
                // belongs to another owner.
                auto r = Exec(tx, st.Get(TableStmts::Update), vf.dr, userID, vf.id, vf.ts, hid, bid);
                if (r.affected_rows() == 0) {
                    err = "attachment " + std::to_string(vf.id) + " was changed or removed, or is not this bill's";
                    // Earlier attachments of this loop are already written in tx, which is why the
                    // caller must not commit after a failure.
                    return pub::StatusOtherEdit;
                }
                vf.modifyuser.id = userID;
            }
        } catch (const std::exception& e) {
            // vf.id is still 0 when the insert failed, so the id picks the insert or the update
            // text.
            const char* own = vf.id == 0 ? texts.insert : texts.update;
            err = own ? Fail(own, e) : Fail(op, vf.id == 0 ? "insert" : "update", e);
            return pub::StatusInternalError;
        }
    }
    return pub::StatusOK;
}

pub::ResStatus DeleteVoucherFiles(pqxx::transaction_base& tx, FileTable t, int32_t billID,
                                  const std::vector<VoucherFile>& files, int32_t userID, std::string& err,
                                  const char* failText) {
    err.clear();
    const TableStmts& st = Stmts(t);
    for (const auto& vf : files) {
        // Attachments with no stored id yet are skipped, since there is no row to remove.
        if (vf.id <= 0) continue;
        try {
            // For DisposeDoc, billID is matched against billbid; for the other tables, against
            // billhid.
            auto r = Exec(tx, st.Get(TableStmts::Remove), userID, vf.id, vf.ts, billID);
            if (r.affected_rows() == 0) {
                err = "attachment " + std::to_string(vf.id) + " was changed or removed, or is not this bill's";
                return pub::StatusOtherEdit;
            }
        } catch (const std::exception& e) {
            err = failText ? Fail(failText, e) : Fail(std::string("DeleteVoucherFiles ") + FileTableName(t), "update", e);
            return pub::StatusInternalError;
        }
    }
    return pub::StatusOK;
}

pub::ResStatus DeleteOwnedVoucherFiles(pqxx::transaction_base& tx, FileTable t, int32_t billID, int32_t rowID,
                                       const std::vector<VoucherFile>& files, int32_t userID, std::string& err,
                                       const char* failText) {
    err.clear();
    const TableStmts& st = Stmts(t);
    const auto [hid, bid] = Owner(t, billID, rowID);
    // Unlike DeleteVoucherFiles, no id is skipped, so every listed attachment must match a live
    // row of this owner.
    for (const auto& vf : files) {
        try {
            auto r = Exec(tx, st.Get(TableStmts::RemoveOwned), userID, vf.id, vf.ts, hid, bid);
            if (r.affected_rows() == 0) {
                err = "attachment " + std::to_string(vf.id) + " was changed or removed, or is not this owner's";
                return pub::StatusOtherEdit;
            }
        } catch (const std::exception& e) {
            err = failText ? Fail(failText, e)
                           : Fail(std::string("DeleteOwnedVoucherFiles ") + FileTableName(t), "update", e);
            return pub::StatusInternalError;
        }
    }
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of voucherFile.h.
template struct codec::Record<pg::VoucherFile>;
// These explicit instantiations are the ones that the extern declarations in voucherFile.h point
// to.
template struct pg::RowReader<pg::VoucherFile>;

#include "dao/pg/site/message.h"

#include "dao/pg/core/checks.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/indexes.h"
#include "dao/pg/core/personCache.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The comment `c`, its doc `h`, its row `b`, the row's item `eid` and the
// doc's scene item `si`. A comment whose row is missing or deleted is never
// listed: b.dr = 0 fails on the missing row too.
#define MSG_FROM                                                          \
    " from executedoc_comment as c left join executedoc_h as h on c.hid = h.id" \
    " left join executedoc_b as b on c.bid = b.id"                        \
    " left join exectiveitem as eid on b.eid_id = eid.id"                 \
    " left join sceneitem as si on h.si_id = si.id"

// The recipient is the list's own parameter $1: the client's condition is
// appended after it as " and (...)" and cannot widen it to other users.
#define MSG_BASE(isread) " where (c.dr = 0 and b.dr = 0 and c.sendto_id = $1::int and c.isread = " #isread ")"

#define MSG_COLUMNS                                                                                               \
    "select c.id, c.bid, c.hid, c.rownumber, c.billnumber, h.si_id as siid, si.code as sicode, si.name as siname, " \
    "b.eid_id as eidid, eid.itemcode as eidcode, eid.itemname as eidname, b.exectivevaluedisp, "                   \
    "c.sendto_id as \"sendto.id\", c.isread, c.readtime, c.content, c.sendtime, c.create_time as createdate, "      \
    "c.createuserid as \"createuser.id\", c.dr, c.ts" MSG_FROM

constexpr FilteredList kUnread{
    .operation = "GetUserUnReadComments",
    .fields = {},
    .countSql = "select count(c.id)" MSG_FROM MSG_BASE(0),
    .dataSql = MSG_COLUMNS MSG_BASE(0),
    .orderBy = " order by c.id desc",
    .capped = false,
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "res.scan",
};

// What the client's condition on read messages may name.
constexpr Field kReadFields[] = {
    {"c.sendtime", FieldKind::String}, {"c.billnumber", FieldKind::String}, {"c.createuserid", FieldKind::Object},
    {"h.si_id", FieldKind::Object},    {"b.eid_id", FieldKind::Object},     {"c.content", FieldKind::String},
};

constexpr FilteredList kRead{
    .operation = "GetUserReadComments",
    .fields = kReadFields,
    .countSql = "select count(c.id)" MSG_FROM MSG_BASE(1),
    .dataSql = MSG_COLUMNS MSG_BASE(1),
    .orderBy = " order by c.id desc",
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query(sqlStr)",
    .scanStep = "res.scan",
};

// The handling person of an execute-doc row, as the refer list names it.
constexpr Field kHandler{"b.hp_id", FieldKind::Object};

constexpr Stmt kRecipient{"msg.recipient", "select sendto_id from executedoc_comment where id=$1 and dr=0"};
constexpr Stmt kMarkRead{"msg.read",
                         "update executedoc_comment set isread=1, readtime=to_char(current_timestamp, "
                         "'YYYYMMDDHH24MI'), modifyuserid=$1, modify_time=current_timestamp, ts=current_timestamp "
                         "where id=$2 and dr=0 and isread=0 and ts=$3"};

// Recipient, sender, then the row's files; each person is read once per
// list, and the files of every listed row come in one query.
std::pair<std::optional<std::vector<CommentMessage>>, pub::ResStatus> Filled(
    std::optional<std::vector<CommentMessage>> list, pub::ResStatus st, std::string& err) {
    if (st != pub::StatusOK) return {std::move(list), st};
    std::vector<int32_t> rows;
    rows.reserve(list->size());
    for (const auto& m : *list) rows.push_back(m.bid);
    std::unordered_map<int32_t, std::vector<VoucherFile>> files;
    if (st = ReadVoucherFilesOf(FileTable::ExecuteDoc, FilesOf::Row, rows, files, err,
                                "GetEDRFiles db.query(attachsql) failed");
        st != pub::StatusOK)
        return {std::nullopt, st};
    PersonMemo persons;
    auto [filled, fst] = FillEach(std::move(*list), err, [&](CommentMessage& m, std::string& e) {
        for (Person* p : {&m.sendto, &m.createuser})
            if (pub::ResStatus s = persons.Fill(*p, e); s != pub::StatusOK) return s;
        auto own = files.find(m.bid);
        if (own == files.end()) return pub::StatusOK;
        return FillVoucherFiles(std::vector<VoucherFile>(own->second), m.edfiles, persons, e);
    });
    // The messages before a failing fill go out with its status (null when none).
    if (filled.empty() && fst != pub::StatusOK) return {std::nullopt, fst};
    return {std::move(filled), fst};
}

}  // namespace

std::pair<std::optional<std::vector<CommentMessage>>, pub::ResStatus> GetUserUnReadComments(int32_t userId,
                                                                                           std::string& err) {
    err.clear();
    std::optional<std::vector<CommentMessage>> list;
    pub::ResStatus st = RunFilteredList(kUnread, Condition{}, {std::to_string(userId)}, list, err);
    return Filled(std::move(list), st, err);
}

std::pair<std::optional<std::vector<CommentMessage>>, pub::ResStatus> GetUserReadComments(int32_t userId,
                                                                                         std::string_view querystring,
                                                                                         std::string& err) {
    err.clear();
    std::optional<std::vector<CommentMessage>> list;
    pub::ResStatus st = RunFilteredList(kRead, querystring, {std::to_string(userId)}, list, err);
    return Filled(std::move(list), st, err);
}

std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetUserEDRefs(int32_t userId, std::string& err) {
    Condition cond;
    cond.Add(kHandler, FilterOp::Eq, std::to_string(userId));
    return GetReferEDs(cond, err);
}

pub::ResStatus CommentMessage::Read(std::string& err) const {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "CommentMessage.Read db.QueryRow(sendto_id) failed";
    try {
        pqxx::nontransaction tx(*c);
        // Only the stored recipient may mark it read; a comment no longer
        // live matches nothing in the update below.
        const pqxx::result who = Exec(tx, kRecipient, id);
        if (!who.empty() && who[0][0].as<int32_t>(0) != modifyuser.id) return pub::StatusMsgOnlyReadSelf;
        step = "CommentMessage.Read db.exec failed";
        const pqxx::result r = Exec(tx, kMarkRead, modifyuser.id, id, ts);
        return r.affected_rows() == 1 ? pub::StatusOK : pub::StatusOtherEdit;
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
}

std::string EnsureMessageIndexes() {
    static constexpr TableIndex kIndexes[] = {
        // One user's live messages, unread or read, newest first.
        {"executedoc_comment",
         "create index if not exists executedoc_comment_sendto_idx on executedoc_comment (sendto_id, isread, id) "
         "where dr = 0"},
    };
    return EnsureIndexes(kIndexes, "message index create failed");
}

}  // namespace pg

// The codec and row reader of the records of message.h.
template struct codec::Record<pg::CommentMessage>;
template struct pg::RowReader<pg::CommentMessage>;

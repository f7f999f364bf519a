#include "dao/pg/core/person.h"

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// No condition on dr anywhere: people, departments and posts that were
// deleted since still show under the records that name them.
constexpr Stmt kGetPersonByID{"person.getbyid", R"SQL(select u.id, u.usercode as code, u.username as name,
    coalesce(u.file_id, 0) as "avatar.fileid", u.dept_id as deptid,
    coalesce(d.deptcode, '') as deptcode, coalesce(d.deptname, '') as deptname,
    u.isoperator, u.op_id, coalesce(o.name, '') as opname, coalesce(u.description, '') as description,
    u.mobile, u.email, coalesce(u.gender, 0) as gender, u.systemflag, u.status,
    u.create_time as createdate, u.ts, u.dr
    from sysuser as u
    left join department as d on u.dept_id = d.id
    left join operatingpost as o on u.op_id = o.id
    where u.id = $1)SQL"};

}  // namespace

void Person::KeepText(std::string text) {
    text_ = std::make_shared<const std::string>(std::move(text));
    textId_ = id;
}

pub::ResStatus Person::GetPersonInfoByID(std::string& err) {
    int32_t exist = 0;
    std::string cached;
    // A failed cache read counts as a miss.
    if (cache::Get(pub::DocPerson, id, exist, cached).empty() && exist == 1) {
        Person copy;
        if (err = codec::Decode(cached, copy); !err.empty()) {
            logger::Error("GetPersonInfoByID json.Unmarshal failed", {logger::Err(err)});
            return pub::StatusInternalError;
        }
        *this = std::move(copy);
        // Written again, not kept as read: an entry written by an older
        // build may hold other fields.
        KeepText(codec::Encode(*this));
        return pub::StatusOK;
    }
    return LoadPersonInfo(err);
}

pub::ResStatus Person::LoadPersonInfo(std::string& err) {
    text_.reset();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            auto w = c.Begin();
            pqxx::result r = Exec(w, kGetPersonByID, id);
            w.commit();
            if (r.empty()) {
                err = "sql: no rows in result set";
                return pub::StatusUserNotExist;
            }
            ReadRow(r[0], *this);
        } catch (const std::exception& e) {
            err = Fail("dap.GetPersonInfoByID failed", e);
            return pub::StatusInternalError;
        }
    }

    if (avatar.fileid > 0) {
        pub::ResStatus st = avatar.GetFileInfoByID(err);
        if (st != pub::StatusOK || !err.empty()) return st;
    }
    // Caching is best effort: the record is right either way.
    std::string text = codec::Encode(*this);
    cache::Set(pub::DocPerson, id, text);
    KeepText(std::move(text));
    err.clear();
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of person.h.
template struct codec::Record<pg::Person>;
template struct pg::RowReader<pg::Person>;

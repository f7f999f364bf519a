/*
 * Hands out bill serial numbers from the serialno table, one counter row per pair of bill kind and
 * bill date. GetLatestSerialNo raises the pair's counter in one upsert and builds the number from
 * kind, date and padded counter. CancelSerialNo parses a number back into its counter and lowers
 * the row only while nothing was drawn after it. The upsert's conflict target needs the unique
 * index on (vouchertype, datestring), which EnsureSerialNoIndex creates after merging duplicate
 * rows, so it has to run before the first draw.
 */
#include "dao/pg/core/serialno.h"

#include <cstdio>

#include "dao/pg/core/pool.h"
#include "logger/logger.h"

namespace pg {

namespace {

// One statement per draw: the pair's row is created by its first draw, and a
// concurrent draw of the same pair waits only on that row's lock.
constexpr Stmt kDraw{"serialno.draw", R"(
insert into serialno as s (datestring, vouchertype, serialno) values ($1, $2, 1)
on conflict (vouchertype, datestring) do update set serialno = s.serialno + 1
returning s.serialno)"};

// Matching serialno = $3 makes the give-back conditional: once a later number of the pair has been
// drawn, no row matches and nothing changes.
constexpr Stmt kGiveBack{"serialno.giveback", R"(
update serialno set serialno = serialno - 1
where datestring = $1 and vouchertype = $2 and serialno = $3)"};

constexpr const char* kIndexName = "serialno_pair_uq";

constexpr Stmt kIndexState{"serialno.indexstate", R"(
select to_regclass('serialno') is not null,
       exists (select 1 from pg_indexes where schemaname = current_schema() and indexname = $1))"};

constexpr const char* kMergeDuplicates = R"(
delete from serialno a using serialno b
where a.vouchertype = b.vouchertype and a.datestring = b.datestring
  and (a.serialno < b.serialno or (a.serialno = b.serialno and a.id < b.id)))";

// The index name here must stay equal to kIndexName, or kIndexState never finds the index and
// every start repeats the lock and the merge.
constexpr const char* kCreateIndex = "create unique index if not exists serialno_pair_uq on serialno (vouchertype, datestring)";

}  // namespace

std::string GetLatestSerialNo(std::string_view voucherType, std::string_view voucherDate, std::string& serialNo,
                              pub::ResStatus& status) {
    serialNo.clear();
    // Set to failure first so that each early return reports it.
    status = pub::StatusInternalError;
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    int64_t counter = 0;
    try {
        pqxx::nontransaction tx(*c);
        auto r = Exec(tx, kDraw, std::string(voucherDate), std::string(voucherType));
        counter = r.at(0).at(0).as<int64_t>();
    } catch (const std::exception& e) {
        return Fail("GetLatestSerialNo db.QueryRow failed", e);
    }
    char digits[32];
    // At least four digits, wider when needed: counter 7 gives "0007", counter 12345 gives
    // "12345".
    std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(counter));
    serialNo.reserve(voucherType.size() + voucherDate.size() + 8);
    serialNo.append(voucherType).append(voucherDate).append(digits);
    status = pub::StatusOK;
    return "";
}

void CancelSerialNo(std::string_view voucherDate, std::string_view voucherType, std::string_view serialNo) {
    // The counter is the decimal number after the code and the date.
    const size_t prefix = voucherType.size() + voucherDate.size();
    // With kind "WO" and date "20240131", "WO202401310007" gives a prefix of 10 and counter 7; an
    // empty or longer than nine digit suffix, a non-digit, or another kind or date is logged and
    // dropped.
    bool ok = serialNo.size() > prefix && serialNo.substr(0, voucherType.size()) == voucherType &&
              serialNo.substr(voucherType.size(), voucherDate.size()) == voucherDate && serialNo.size() - prefix <= 9;
    int64_t counter = 0;
    for (size_t i = prefix; ok && i < serialNo.size(); ++i) {
        char ch = serialNo[i];
        if (ch < '0' || ch > '9') ok = false;
        else counter = counter * 10 + (ch - '0');
    }
    if (!ok) {
        Fail("UpdateSerialNo db.Exec failed", "serial number " + std::string(serialNo) + " does not belong to " +
                                                  std::string(voucherType) + std::string(voucherDate));
        return;
    }
    std::string err;
    auto c = Acquire(err);
    if (!c) return;
    try {
        pqxx::nontransaction tx(*c);
        Exec(tx, kGiveBack, std::string(voucherDate), std::string(voucherType), counter);
    } catch (const std::exception& e) {
        Fail("UpdateSerialNo db.Exec failed", e);
    }
}

std::string EnsureSerialNoIndex() {
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    std::string step = "serialno index check failed";
    try {
        {
            pqxx::nontransaction tx(*c);
            auto r = Exec(tx, kIndexState, kIndexName);
            bool tableExists = r.at(0).at(0).as<bool>();
            bool indexExists = r.at(0).at(1).as<bool>();
            // A table removed by hand from a finished database stays missing.
            if (!tableExists || indexExists) return "";
        }
        step = "serialno index create failed";
        pqxx::work tx(*c);
        // Share row exclusive conflicts with itself and with row writes, so concurrent starts run
        // this one at a time and no draw inserts a row between the merge and the index creation.
        tx.exec("lock table serialno in share row exclusive mode");
        // For each pair this keeps the row with the highest counter, and on a tie the row with the
        // highest id.
        tx.exec(kMergeDuplicates);
        tx.exec(kCreateIndex);
        tx.commit();
    } catch (const std::exception& e) {
        return Fail(step, e);
    }
    return "";
}

}  // namespace pg

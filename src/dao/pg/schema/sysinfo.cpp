/*
 * Loads the system row into the process-wide PubSysInfo, then adds this server's name and version
 * constants; it also compiles the record codecs declared in the header.
 */
#include "dao/pg/schema/sysinfo.h"

#include "dao/pg/core/pool.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {
// limit 1 reads only the first row; its columns arrive as dbid, dbversion, publickey, the order
// the indices below use.
constexpr Stmt kSysInfoRead{"sysinfo.read", "select dbid, dbversion, publickey from sysinfo limit 1"};
}  // namespace

SysInfo PubSysInfo;

std::string SysInfo::Init() {
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    try {
        pqxx::nontransaction tx(*c);
        auto r = Exec(tx, kSysInfoRead);
        if (r.empty()) throw std::runtime_error("no rows in result set");
        dbid = r[0][0].as<int64_t>();
        dbversion = r[0][1].as<std::string>();
        publickey = r[0][2].as<std::string>();
    } catch (const std::exception& e) {
        return Fail("SysInfo.Init db.QueryRow failed:", e);
    }
    serversoft.qvsoftname = kQvSoftName;
    serversoft.qvserverversion = kQvServerVersion;
    return "";
}

}  // namespace pg

// The codec of the records of sysinfo.h.
template struct codec::Record<pg::ServerSoftInfo>;
template struct codec::Record<pg::SysInfo>;

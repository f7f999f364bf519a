#pragma once
// The system information: the database's identity, schema version and public
// key, read once at start-up, plus the name and version of this server.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"

namespace pg {

inline constexpr const char* kQvSoftName = "Quorvane现场管理系统服务端";
// The server's version; also the schema version it requires and creates.
inline constexpr const char* kQvServerVersion = "1.2.0";

struct ServerSoftInfo {
    std::string qvsoftname;
    std::string qvserverversion;
};
BOOST_DESCRIBE_STRUCT(ServerSoftInfo, (), (qvsoftname, qvserverversion))

struct SysInfo {
    codec::Int64Text dbid;  // goes out in JSON as a string of digits
    std::string publickey;
    std::string dbversion;
    ServerSoftInfo serversoft;

    // Fills this record from the first row of sysinfo and the program's
    // constants. "" on success, else the error (already logged).
    std::string Init();
};
BOOST_DESCRIBE_STRUCT(SysInfo, (), (dbid, publickey, dbversion, serversoft))

// The one system information of the process: written at start-up (and by the
// upgrade steps before the server starts), only read by requests.
extern SysInfo PubSysInfo;

}  // namespace pg

// The codec of these records, compiled once in sysinfo.cpp.
extern template struct codec::Record<pg::ServerSoftInfo>;
extern template struct codec::Record<pg::SysInfo>;

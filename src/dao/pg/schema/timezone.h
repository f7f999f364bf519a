#pragma once
// The time zone of every database session: the service host's own, so that
// times the database converts or formats (calendar times, report stamps,
// comment times) follow the machine the service runs on, whatever the
// database server's own setting.
#include <string>
#include <vector>

namespace setting { struct PqConfig; }

namespace pg {

// The host's zone as named by the process's environment: TZ when set (a
// leading ':' dropped, a zoneinfo path reduced to the zone's name, else taken
// as it stands), else the zone /etc/localtime points into, else the name in
// /etc/timezone; "" when none of them names one.
std::string HostTimeZoneName();

// The host's current UTC offset as a fixed zone in the POSIX form
// PostgreSQL reads ("<+0530>-05:30"), for a host whose zone has no name.
std::string HostFixedOffsetZone();

// The zone names to try for the sessions, in order: the host's name, then
// its fixed offset.
std::vector<std::string> HostTimeZoneCandidates();

// The first candidate the server accepts, tried on one connection without a
// zone; "" (warned) when it accepts none. When the server cannot be reached
// the first candidate is kept, and opening the pool reports the failure.
std::string SessionTimeZone(const setting::PqConfig& cfg);

}  // namespace pg

/*
 * Finds the time zone for database sessions. It first looks for the host's zone name in TZ, then
 * in /etc/localtime, then in /etc/timezone. Behind that name comes the host's current UTC offset,
 * written as a fixed POSIX zone. HostTimeZoneCandidates puts the two in that order, and
 * SessionTimeZone offers them one by one to the server on a single connection of its own, keeping
 * the first one it accepts.
 */
#include "dao/pg/schema/timezone.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>

#include "dao/pg/core/pool.h"
#include "logger/logger.h"

namespace pg {

namespace {

// "/usr/share/zoneinfo/Asia/Shanghai" -> "Asia/Shanghai"; "" when the path
// does not lead into a zoneinfo tree.
std::string ZoneOfPath(const std::string& path) {
    static const std::string kMark = "zoneinfo/";
    // rfind takes the last "zoneinfo/", so "/usr/share/zoneinfo/posix/Europe/Berlin" gives
    // "posix/Europe/Berlin" here and "Europe/Berlin" once the tree prefix below is dropped.
    const size_t at = path.rfind(kMark);
    if (at == std::string::npos) return "";
    std::string name = path.substr(at + kMark.size());
    // The "posix/" and "right/" trees hold the same zones.
    for (const char* tree : {"posix/", "right/"})
        if (name.rfind(tree, 0) == 0) name.erase(0, std::char_traits<char>::length(tree));
    return name;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

}  // namespace

std::string HostTimeZoneName() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string v = tz;
        // A TZ of just ":" is empty after this and falls through to /etc/localtime.
        if (v[0] == ':') v.erase(0, 1);
        if (!v.empty() && v[0] == '/') {
            if (std::string name = ZoneOfPath(v); !name.empty()) return name;
            // The path may name a link outside any zoneinfo tree; canonical resolves every link,
            // and when that still gives no zone the result is "" without trying the files below.
            std::error_code ec;
            if (std::string name = ZoneOfPath(std::filesystem::canonical(v, ec).string()); !ec && !name.empty())
                return name;
            return "";
        }
        if (!v.empty()) return v;
    }
    std::error_code ec;
    if (std::filesystem::is_symlink("/etc/localtime", ec)) {
        const auto target = std::filesystem::canonical("/etc/localtime", ec);
        if (!ec)
            if (std::string name = ZoneOfPath(target.string()); !name.empty()) return name;
        // canonical follows the whole chain of links; when its end lies outside a zoneinfo tree,
        // the link's own first target is tried instead.
        const auto link = std::filesystem::read_symlink("/etc/localtime", ec);
        if (!ec)
            if (std::string name = ZoneOfPath(link.string()); !name.empty()) return name;
    }
    std::ifstream f("/etc/timezone");
    std::string line;
    if (f && std::getline(f, line)) return Trimmed(line);
    return "";
}

std::string HostFixedOffsetZone() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const long east = tm.tm_gmtoff;  // seconds east of UTC
    // The offset in minutes without its sign; e.g. tm_gmtoff -18000 gives 300 minutes and
    // "<-0500>+05:00".
    const long mins = (east < 0 ? -east : east) / 60;
    char buf[64];
    // POSIX counts hours west of UTC: the sign is the other way round.
    std::snprintf(buf, sizeof buf, "<%c%02ld%02ld>%c%02ld:%02ld", east < 0 ? '-' : '+', mins / 60, mins % 60,
                  east < 0 ? '+' : '-', mins / 60, mins % 60);
    return buf;
}

std::vector<std::string> HostTimeZoneCandidates() {
    std::vector<std::string> out;
    if (std::string name = HostTimeZoneName(); !name.empty()) out.push_back(std::move(name));
    // The fixed offset is always appended, so the list is never empty and front() below is always
    // valid.
    out.push_back(HostFixedOffsetZone());
    return out;
}

std::string SessionTimeZone(const setting::PqConfig& cfg) {
    const std::vector<std::string> candidates = HostTimeZoneCandidates();
    std::unique_ptr<pqxx::connection> c;
    try {
        c = std::make_unique<pqxx::connection>(ConnString(cfg));
    } catch (const std::exception&) {
        return candidates.front();
    }
    for (const auto& zone : candidates) {
        try {
            pqxx::nontransaction tx(*c);
            tx.exec_params("select set_config('TimeZone', $1, false)", zone);
            return zone;
        } catch (const std::exception& e) {
            logger::Warn("db session time zone " + zone + " refused", {logger::Err(e.what())});
        }
    }
    return "";
}

}  // namespace pg

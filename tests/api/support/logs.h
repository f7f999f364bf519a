#pragma once
// What a test reads from the service's log file.
#include <boost/json.hpp>

#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// How many lines of the service's log carry exactly this message.
int Logged(const Service& svc, const std::string& msg);
// The lines of the service's log that carry exactly this message, as JSON.
std::vector<boost::json::object> LogEntries(const Service& svc, const std::string& msg);
// The request-log line of the last request to `path` in a log file (the
// logger flushed first); empty when there is none.
boost::json::object LastRequestLine(const std::string& logFile, const std::string& path);

}  // namespace harness

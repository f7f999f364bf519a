#pragma once
// What a test reads from the service's log file.
#include <string>

#include "harness.h"

namespace harness {

// How many lines of the service's log carry exactly this message.
int Logged(const Service& svc, const std::string& msg);

}  // namespace harness

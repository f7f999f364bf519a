#pragma once
// A bill's row step (the chained writes of execute docs and disposal docs)
// run straight on the test database, as the bill that chains it would.
#include <functional>
#include <pqxx/pqxx>
#include <string>

#include "harness.h"
#include "pub/code.h"

namespace fixture {

// Runs a bill's row step as a caller would: on a transaction of a connection
// of its own to the service's database, committed when the step answers 0.
// Returns the step's status; `err` gets its error text.
pub::ResStatus RunRowStep(const harness::Service& svc,
                          const std::function<pub::ResStatus(pqxx::work&, std::string&)>& step, std::string& err);

}  // namespace fixture

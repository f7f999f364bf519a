/*
 * Runs the step on its own connection and transaction; only StatusOK commits, and otherwise tx is
 * dropped uncommitted.
 */
#include "site_fixture.h"

namespace fixture {

pub::ResStatus RunRowStep(const harness::Service& svc,
                          const std::function<pub::ResStatus(pqxx::work&, std::string&)>& step, std::string& err) {
    pqxx::connection c(harness::ConnString(svc.DbName()));
    pqxx::work tx(c);
    const pub::ResStatus st = step(tx, err);
    if (st == pub::StatusOK) tx.commit();
    return st;
}

}  // namespace fixture

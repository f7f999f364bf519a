#include "site_fixture.h"

#include "users_fixture.h"

#include <string>

namespace fixture {

SiteLinks InsertSiteLinks(const harness::Service& svc) {
    auto id = [&svc](const std::string& sql) { return std::stoi(harness::Query(svc.DbName(), sql)); };
    SiteLinks l;
    l.dept = id("insert into department(deptcode, deptname) values('S1', 'site') returning id");
    l.si = id("insert into sceneitem(code, name, class_id) values('SI1', 'pump', 10000) returning id");
    l.eit = id("insert into exectivetemplate_h(templatecode, templatename, allowaddrow) values('T1', 'round', 1) "
               "returning id");
    l.eid = id("insert into exectiveitem(itemcode, itemname, class_id, resulttypeid) "
               "values('I1', 'pressure', 10000, 301) returning id");
    l.rl = id("select min(id) from risklevel");
    return l;
}

std::string StartSiteSuite(harness::Service& svc, const std::string& dbPrefix, const std::string& otherCode,
                           SiteSuite& out) {
    if (std::string err = svc.Start(dbPrefix, [](setting::AppConfig& c) { c.PqConfig->MaxOpenConns = 2; });
        !err.empty())
        return err;
    out.admin = LoginAdmin(svc);
    out.otherId = InsertUser(svc, otherCode, "Other#1234");
    out.other = LoginAs(svc, otherCode, "Other#1234");
    if (out.admin.token.empty() || out.other.token.empty()) return "a sign-in failed";
    out.links = InsertSiteLinks(svc);
    return "";
}

pub::ResStatus RunRowStep(const harness::Service& svc,
                          const std::function<pub::ResStatus(pqxx::work&, std::string&)>& step, std::string& err) {
    pqxx::connection c(harness::ConnString(svc.DbName()));
    pqxx::work tx(c);
    const pub::ResStatus st = step(tx, err);
    if (st == pub::StatusOK) tx.commit();
    return st;
}

}  // namespace fixture

#pragma once
// The calendar of one person: the work-order rows the person is to execute
// and the execute-doc rows the person is to follow up, over a window of time,
// as entries a calendar widget draws directly.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dao/pg/archives/exectiveTemplate.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/sceneItem.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct Event {
    int32_t id = 0;  // the work-order row or execute-doc row
    std::string title;
    SceneItem sceneitem;
    ExectiveTemplate eit;  // only its id
    std::optional<codec::Timestamp> start;  // null when the stored text is no time
    std::optional<codec::Timestamp> end;
    int16_t status = 0;
    bool editable = false;
    bool allDay = false;
    std::string backgroundColor;
    std::string billtype;  // "WO" or "ED"
    int32_t hid = 0;
    std::string billnumber;
    int32_t rownumber = 0;
    std::string hdescription;
    std::string bdescription;
    std::string eidname;
    std::string eidvaluedisp;
    std::optional<std::vector<VoucherFile>> files;  // problem events only
    Person createuser;
};
BOOST_DESCRIBE_STRUCT(Event, (),
                      (id, title, sceneitem, eit, start, end, status, editable, allDay, backgroundColor, billtype, hid,
                       billnumber, rownumber, hdescription, bdescription, eidname, eidvaluedisp, files, createuser))

struct UserEvents {
    int32_t userid = 0;  // whose calendar: the person picked on the page
    std::string start;   // twelve digits, included
    std::string end;     // twelve digits, included
    int32_t resultnumber = 0;
    std::optional<std::vector<Event>> events;  // null without events

    // Reads the person's work-order events, then the problem events, whose
    // start text lies in the window. The first failing fill ends it with its
    // status (the events before it stay); a query failure gives 90902.
    pub::ResStatus GetEvents(std::string& err);
};
BOOST_DESCRIBE_STRUCT(UserEvents, (), (userid, start, end, resultnumber, events))

// The colour of an event by its row status; "" outside 0 to 3.
std::string_view EventColor(int16_t status);

// A twelve-digit local time (year to minute) as a point in time in the host's
// zone, the zone of the database sessions; none when the text is no such time.
std::optional<codec::Timestamp> LocalMinuteTime(std::string_view yyyymmddhhmi);

}  // namespace pg

// The codec of these records, compiled once in event.cpp.
extern template struct codec::Record<pg::Event>;
extern template struct codec::Record<pg::UserEvents>;

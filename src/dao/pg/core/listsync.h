#pragma once
// Incremental list sync: a client posts the stamp of its last refresh
// (queryts) and gets the records deleted, changed and added since then, their
// count and the stamp to post next time (resultts). Every archive kind uses
// the one record shape below and the one algorithm of listsync_impl.h.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/codec/timestamp.h"

namespace pg {

// The request and reply of a sync. Lists the client posts are discarded.
template <class T>
struct ListSync {
    codec::Timestamp queryts;  // absent: the zero time, a full load
    int32_t resultnum = 0;
    std::vector<T> delitems;     // deleted since queryts, existed at queryts
    std::vector<T> updateitems;  // live, changed since queryts, existed at queryts
    std::vector<T> newitems;     // live, created after queryts
    codec::Timestamp resultts;   // the newest stamp after queryts, else queryts

    BOOST_DESCRIBE_CLASS(ListSync, (), (queryts, resultnum, delitems, updateitems, newitems, resultts), (), ())
};

}  // namespace pg

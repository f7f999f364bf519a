#pragma once
// A named statement: the name it is prepared under and its SQL text. Apart
// from the pool so that declarations of statements need nothing of libpqxx.

namespace pg {

struct Stmt {
    const char* name;
    const char* sql;
};

}  // namespace pg

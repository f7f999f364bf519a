#pragma once
// A named statement: the name it is prepared under and its SQL text. Apart
// from the pool so that declarations of statements need nothing of libpqxx.

namespace pg {

struct Stmt {
    const char* name;
    const char* sql;
};

// Which write a hook of a declaration (archive or bill) runs for.
enum class Write { Add, Edit };

}  // namespace pg

#pragma once
// What the job running on a worker learns of its start, for code below the
// handlers (the database pool) that does not see the worker pool itself.

namespace taskpool {

// Whether the client of the job running on this thread ran nothing else
// when the job started: the clients the last workers are kept for. False
// on a thread that is no worker.
bool ClientRanNothingElse();

}  // namespace taskpool

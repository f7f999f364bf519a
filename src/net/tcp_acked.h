#pragma once
// What the peer of a TCP socket has acknowledged: the bytes a client really
// took, whatever our writes and the kernel's buffers did with them. Only the
// engine's connection code includes this.
#include <cstdint>

namespace net {

// Bytes sent on the socket that its peer has acknowledged, since the
// connection began (TLS records and handshake included); -1 when the system
// does not say.
int64_t BytesAcked(int fd);

}  // namespace net

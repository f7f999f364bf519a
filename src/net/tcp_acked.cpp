// The kernel's own struct tcp_info: the C library's copy of it ends before
// the byte counters, and the two headers cannot meet in one file.
#include "net/tcp_acked.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace net {

int64_t BytesAcked(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    // An older kernel fills less of the struct than this header knows.
    if (len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return -1;
    return static_cast<int64_t>(info.tcpi_bytes_acked);
}

}  // namespace net

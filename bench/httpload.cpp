// A small HTTP/1.1 load client for the benchmarks whose replies run to
// megabytes. wrk reads a reply 8 KiB at a time, so for a 180 MB list it makes
// over 20,000 reads per reply and spends more CPU than the service that
// writes it; on a shared machine that starves the service it measures. This
// client keeps one blocking connection per thread, posts the same request
// again and again for the given time, and reads replies in 1 MiB reads.
//
//   httpload URL SECONDS CONNECTIONS BODY_FILE [HEADER...]
//
// HEADER is "Name: value". Prints "rps p99_ms non2xx socket_errors" where
// socket_errors is yes or no, as bench_wrk does.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  std::string host, port, path;
};

struct Tally {
  std::vector<double> latencyMs;
  long non2xx = 0;
  long socketErrors = 0;
};

bool parseUrl(const std::string& url, Target& t) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return false;
  auto rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  auto hostPort = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = hostPort.rfind(':');
  t.host = hostPort.substr(0, colon);
  t.port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);
  return !t.host.empty();
}

int connectTo(const Target& t) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (auto* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    auto n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Reads one reply. Returns its status code, or -1 when the connection failed
// or the reply cannot be framed (no Content-Length). `closeAfter` is set when
// the service said it closes the connection.
int readReply(int fd, std::vector<char>& buf, bool& closeAfter) {
  size_t have = 0;
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    if (have == buf.size()) return -1;  // a head larger than the buffer
    auto n = recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) return -1;
    have += size_t(n);
    std::string_view seen(buf.data(), have);
    auto at = seen.find("\r\n\r\n");
    if (at != std::string_view::npos) headEnd = at + 4;
  }
  std::string_view head(buf.data(), headEnd);
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return -1;
  int status = std::atoi(std::string(head.substr(9, 3)).c_str());
  long long length = -1;
  closeAfter = false;
  size_t lineStart = head.find("\r\n") + 2;
  while (lineStart < head.size()) {
    auto lineEnd = head.find("\r\n", lineStart);
    auto line = head.substr(lineStart, lineEnd - lineStart);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto name = std::string(line.substr(0, colon));
      auto value = std::string(line.substr(colon + 1));
      if (strcasecmp(name.c_str(), "content-length") == 0) length = std::atoll(value.c_str());
      if (strcasecmp(name.c_str(), "connection") == 0 && strcasestr(value.c_str(), "close")) closeAfter = true;
    }
    lineStart = lineEnd + 2;
  }
  if (length < 0) return -1;
  long long left = length - static_cast<long long>(have - headEnd);
  while (left > 0) {
    auto n = recv(fd, buf.data(), std::min<long long>(left, static_cast<long long>(buf.size())), 0);
    if (n <= 0) return -1;
    left -= n;
  }
  return left == 0 ? status : -1;
}

void run(const Target& t, const std::string& request, Clock::time_point until, Tally& tally) {
  std::vector<char> buf(1 << 20);
  int fd = -1;
  while (Clock::now() < until) {
    if (fd < 0 && (fd = connectTo(t)) < 0) {
      ++tally.socketErrors;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto start = Clock::now();
    bool closeAfter = false;
    int status = sendAll(fd, request) ? readReply(fd, buf, closeAfter) : -1;
    if (status < 0) {
      ++tally.socketErrors;
      close(fd);
      fd = -1;
      continue;
    }
    tally.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (status < 200 || status >= 400) ++tally.non2xx;
    if (closeAfter) {
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s URL SECONDS CONNECTIONS BODY_FILE [HEADER...]\n", argv[0]);
    return 2;
  }
  Target t;
  if (!parseUrl(argv[1], t)) {
    std::fprintf(stderr, "only http:// URLs are supported: %s\n", argv[1]);
    return 2;
  }
  double seconds = std::atof(argv[2]);
  int conns = std::atoi(argv[3]);
  std::ifstream in(argv[4], std::ios::binary);
  if (!in || seconds <= 0 || conns < 1) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string request = "POST " + t.path + " HTTP/1.1\r\nHost: " + t.host + ":" + t.port + "\r\n";
  for (int i = 5; i < argc; ++i) request += std::string(argv[i]) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

  std::vector<Tally> tallies(static_cast<size_t>(conns));
  std::vector<std::thread> threads;
  auto begin = Clock::now();
  auto until = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < conns; ++i) threads.emplace_back(run, std::cref(t), std::cref(request), until, std::ref(tallies[size_t(i)]));
  for (auto& th : threads) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

  std::vector<double> all;
  long non2xx = 0, socketErrors = 0;
  for (auto& tl : tallies) {
    all.insert(all.end(), tl.latencyMs.begin(), tl.latencyMs.end());
    non2xx += tl.non2xx;
    socketErrors += tl.socketErrors;
  }
  double p99 = 0;
  if (!all.empty()) {
    auto k = std::min(all.size() - 1, size_t(double(all.size()) * 0.99));
    std::nth_element(all.begin(), all.begin() + long(k), all.end());
    p99 = all[k];
  }
  const char* decimals = std::getenv("BENCH_RPS_DECIMALS");
  std::printf("%.*f %.2f %ld %s\n", decimals ? std::atoi(decimals) : 1, double(all.size()) / elapsed, p99, non2xx,
              socketErrors ? "yes" : "no");
  return 0;
}

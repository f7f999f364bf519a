#pragma once
// One connection's bytes on the wire: a plain TCP socket, or TLS over one.
// The connection reads, writes and closes through this interface alone, so
// that TLS is compiled in one place and the connection once, whatever it
// speaks. Only the engine's connection code includes this.
//
// A wire carries at most one read and one write at a time, and the buffers
// given to either stay untouched until its completion has come.
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace net {

// Where a wire's completions go: the connection, held by each operation
// until its completion has run, on the connection's I/O thread.
class WireEvents {
public:
    virtual ~WireEvents() = default;
    virtual void OnHandshake(const boost::system::error_code& ec) = 0;
    virtual void OnRead(const boost::system::error_code& ec, size_t n) = 0;
    virtual void OnWritten(const boost::system::error_code& ec) = 0;
    // The system took `total` bytes of the write under way so far.
    virtual void OnWriteProgress(size_t total) = 0;
    virtual void OnNotified() = 0;
};

class Wire {
public:
    static std::unique_ptr<Wire> Plain(boost::asio::ip::tcp::socket sock);
    static std::unique_ptr<Wire> Tls(boost::asio::ip::tcp::socket sock, boost::asio::ssl::context& ctx);
    virtual ~Wire() = default;

    virtual bool Secure() const = 0;
    // The TLS handshake; a plain wire completes at once.
    virtual void Handshake(std::shared_ptr<WireEvents> to) = 0;
    virtual void Read(std::shared_ptr<WireEvents> to, boost::asio::mutable_buffer into) = 0;
    // All of `buffers`, in writes of at most `step` bytes each.
    virtual void Write(std::shared_ptr<WireEvents> to, const std::vector<boost::asio::const_buffer>& buffers,
                       size_t step) = 0;
    // Ends what the service sends, with no read pending: over TLS a
    // close_notify goes out (the client may still send, and what it sends
    // can still be read), then the socket's sending side is shut.
    virtual void Notify(std::shared_ptr<WireEvents> to) = 0;

    // Reads what the client sends as it comes, below TLS (undecrypted):
    // after Notify alone, for what is to be dropped. A plain wire reads as
    // Read does.
    void ReadRaw(std::shared_ptr<WireEvents> to, boost::asio::mutable_buffer into);

    virtual boost::asio::ip::tcp::socket& Socket() = 0;
    int Fd() { return Socket().native_handle(); }
    // Bytes the system holds that the client sent and nothing read yet.
    size_t Available();
    // Ends the pending operations: each completes with operation_aborted.
    void Cancel();
    // `abort`: reset the connection, dropping what is queued for the client.
    void Close(bool abort);
};

}  // namespace net

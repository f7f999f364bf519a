/*
 * Implements Wire with one class template, WireOf, built over either a plain TCP socket or an Asio
 * SSL stream layered on one; kTls picks each TLS-only step at compile time. Every operation moves
 * the shared WireEvents pointer into its completion handler, so the receiver lives until that
 * handler has reported the result. The base-class methods (ReadRaw, Available, Cancel, Close) act
 * only on the TCP socket that Socket() returns, below any TLS layer.
 */
#include "net/wire.h"

#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <type_traits>

namespace net {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket>;

template <class Stream>
class WireOf final : public Wire {
public:
    // True only for the SSL stream; each `if constexpr` on it drops the OpenSSL branch from the
    // plain wire.
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    // Extra arguments go to the stream: none for a plain socket, the SSL context for TLS (see
    // Wire::Tls).
    template <class... Args>
    explicit WireOf(tcp::socket sock, Args&... args) : stream_(std::move(sock), args...) {}

    bool Secure() const override { return kTls; }
    tcp::socket& Socket() override {
        // Over TLS the TCP socket is the stream's lower layer, so shutdown, cancel and close act
        // beneath the encryption.
        if constexpr (kTls) return stream_.next_layer();
        else return stream_;
    }

    void Handshake(std::shared_ptr<WireEvents> to) override {
        if constexpr (kTls) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [to = std::move(to)](const error_code& ec) { to->OnHandshake(ec); });
        } else {
            // Posting rather than calling OnHandshake inline makes the plain wire complete after
            // Handshake returns, as the TLS one does, with a default (success) error code.
            asio::post(stream_.get_executor(), [to = std::move(to)] { to->OnHandshake({}); });
        }
    }

    void Read(std::shared_ptr<WireEvents> to, asio::mutable_buffer into) override {
        stream_.async_read_some(into, [to = std::move(to)](const error_code& ec, size_t n) { to->OnRead(ec, n); });
    }

    void Write(std::shared_ptr<WireEvents> to, const std::vector<asio::const_buffer>& buffers, size_t step) override {
        // Taken before `to` is moved into the final handler, which keeps the receiver alive for
        // every call of the completion condition.
        WireEvents* events = to.get();
        asio::async_write(
            stream_, buffers,
            [events, step](const error_code& ec, size_t total) -> size_t {
                // Asio calls this condition before each partial write with the total written so
                // far; it reports that total, then allows at most `step` more bytes, or 0 to stop
                // once an error is set.
                events->OnWriteProgress(total);
                return ec ? 0 : step;
            },
            [to = std::move(to)](const error_code& ec, size_t) { to->OnWritten(ec); });
    }

    void Notify(std::shared_ptr<WireEvents> to) override {
        if constexpr (kTls) {
            // Asio's shutdown waits for the client's close_notify, reading
            // past whatever the client still sends, and fails on its first
            // record of data. The service's own goes out alone: the client's
            // is taken as received for as long as ours is written, then the
            // connection reads on as before, data and the client's close alike.
            SSL* ssl = stream_.native_handle();
            SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
            // Captures `this`, so the wire must outlive this shutdown; its error is ignored and
            // the sending side is shut either way.
            stream_.async_shutdown([this, to = std::move(to)](const error_code&) {
                // Leaves only the sent flag, so the received mark set above no longer stands.
                SSL_set_shutdown(stream_.native_handle(), SSL_SENT_SHUTDOWN);
                // Runs after the close_notify is written, so the TCP half-close follows it.
                ShutSending();
                to->OnNotified();
            });
        } else {
            ShutSending();
            asio::post(stream_.get_executor(), [to = std::move(to)] { to->OnNotified(); });
        }
    }

private:
    // Half-closes: the client sees the end of the stream while reads on the socket go on; errors
    // are dropped.
    void ShutSending() {
        error_code ignored;
        Socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    Stream stream_;
};

}  // namespace

std::unique_ptr<Wire> Wire::Plain(tcp::socket sock) { return std::make_unique<WireOf<tcp::socket>>(std::move(sock)); }

std::unique_ptr<Wire> Wire::Tls(tcp::socket sock, asio::ssl::context& ctx) {
    return std::make_unique<WireOf<TlsStream>>(std::move(sock), ctx);
}

// Reads the TCP socket itself, so over TLS the bytes arrive still encrypted; completions take the
// same OnRead path as Read.
void Wire::ReadRaw(std::shared_ptr<WireEvents> to, asio::mutable_buffer into) {
    Socket().async_read_some(into, [to = std::move(to)](const error_code& ec, size_t n) { to->OnRead(ec, n); });
}

size_t Wire::Available() {
    error_code ec;
    const size_t n = Socket().available(ec);
    // A failed query reads as 0, the same as an empty receive buffer.
    return ec ? 0 : n;
}

void Wire::Cancel() {
    error_code ignored;
    Socket().cancel(ignored);
}

void Wire::Close(bool abort) {
    error_code ignored;
    auto& s = Socket();
    // Linger on with a zero timeout makes close reset the connection and discard unsent data
    // instead of ending it gracefully; every step's error is dropped, so close always runs.
    if (abort) s.set_option(asio::socket_base::linger(true, 0), ignored);
    s.shutdown(tcp::socket::shutdown_both, ignored);
    s.close(ignored);
}

}  // namespace net

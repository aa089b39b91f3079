// A small HTTP/1.1 server on 127.0.0.1 for the download tests, plain or over TLS with a
// certificate of the test's own: it listens on an ephemeral port, answers one request per
// connection from a table of routes (404 for any other path; the request's credentials, if any,
// are not examined) and stops when destroyed, or by itself after a minute at the latest.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_certificates.h"

namespace calendar_test {

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announce this many body bytes but send only `body`; 0 announces the body's own size.
    size_t announced_length = 0;
    // After sending, keep the connection open without another byte for a few seconds instead
    // of closing it.
    bool stall = false;
    // Send no Content-Length: the body ends where the connection does.
    bool unannounced_length = false;
    // Send no Content-Length and then `body` over and over, until the client hangs up, the
    // server stops, a few seconds have passed or 64 MiB have gone out, whichever comes first.
    bool endless = false;
};

struct SslCtxFree {
    void operator()(SSL_CTX* context) const;
};

class LoopbackHttpServer {
public:
    // Plain HTTP.
    LoopbackHttpServer();
    // HTTPS, presenting `identity`'s certificate.
    explicit LoopbackHttpServer(const TlsIdentity& identity);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void Route(const std::string& path, HttpResponse response);
    // From now on every connection is accepted and then held open without a byte, not even a
    // TLS handshake, for a few seconds.
    void Silence();
    uint16_t port() const { return port_; }
    // The address of `path` here, https or http as the server speaks, on 127.0.0.1.
    std::string Url(const std::string& path) const;
    // The request paths seen so far, in order.
    std::vector<std::string> Requests() const;

private:
    explicit LoopbackHttpServer(const std::optional<TlsIdentity>& identity);
    void Run();
    void Serve(int client);
    // Keeps a connection open without a byte until the server stops, for a few seconds at most.
    void Hold() const;

    std::unique_ptr<SSL_CTX, SslCtxFree> tls_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    mutable std::mutex mutex_;
    std::map<std::string, HttpResponse> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port that nothing listens on: bound once to get a free number, then released.
uint16_t ClosedLoopbackPort();

// Names under ".invalid" never resolve (RFC 6761), and in this program they fail at once without
// a query to the machine's name server: the program's getaddrinfo, which libcurl calls too,
// answers them itself. How many such look-ups it has answered so far.
size_t InvalidNameLookups();

}  // namespace calendar_test

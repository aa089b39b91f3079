// A small HTTP/1.1 server on 127.0.0.1 for the download tests: it listens on an ephemeral port,
// answers one request per connection from a table of routes (404 for any other path) and stops
// when destroyed, or by itself after a minute at the latest.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace calendar_test {

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announce this many body bytes but close after `body`; 0 announces the body's own size.
    size_t announced_length = 0;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void Route(const std::string& path, HttpResponse response);
    uint16_t port() const { return port_; }
    std::string Url(const std::string& path) const;
    // The request paths seen so far, in order.
    std::vector<std::string> Requests() const;

private:
    void Run();
    void Serve(int client);

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, HttpResponse> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port that nothing listens on: bound once to get a free number, then released.
uint16_t ClosedLoopbackPort();

}  // namespace calendar_test

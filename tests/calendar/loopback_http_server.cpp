#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <stdexcept>

namespace calendar_test {
namespace {

constexpr auto kLifetime = std::chrono::seconds(60);
// How long a stalled connection is held at most: long past any time limit a test sets, with room
// for a loaded machine to be slow in giving up at it, and short enough that a client without one
// fails within a test's time.
constexpr auto kLongestHold = std::chrono::seconds(10);
constexpr int kPollMillis = 50;
constexpr int kReadTimeoutSeconds = 5;
// The most an endless body sends, so that a client without a size limit cannot fill the disk.
constexpr size_t kEndlessBytes = size_t{64} << 20;

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    }
    return ntohs(address.sin_port);
}

int BindLoopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const sockaddr_in address = LoopbackAddress(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string error = std::strerror(errno);
        close(fd);
        throw std::runtime_error("bind: " + error);
    }
    return fd;
}

[[noreturn]] void TlsFailure(const std::string& what) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error(what + ": " + reason);
}

SSL_CTX* ServerContext(const TlsIdentity& identity) {
    std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_server_method()));
    if (!context) TlsFailure("SSL_CTX_new");
    std::unique_ptr<BIO, decltype(&BIO_free)> certificate(
        BIO_new_mem_buf(identity.certificate_pem.data(),
                        static_cast<int>(identity.certificate_pem.size())),
        BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(
        BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())),
        BIO_free);
    if (!certificate || !key) TlsFailure("BIO_new_mem_buf");
    std::unique_ptr<X509, X509Free> x(
        PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, KeyFree> k(
        PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    if (!x || !k) TlsFailure("PEM_read_bio");
    if (SSL_CTX_use_certificate(context.get(), x.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), k.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        TlsFailure("server certificate");
    }
    return context.release();
}

// One accepted connection, plain or TLS. Reads and writes give up after kReadTimeoutSeconds, so
// a client that stops talking cannot hold the server.
class Connection {
public:
    Connection(int fd, SSL_CTX* tls) : fd_(fd) {
        const timeval timeout{kReadTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (tls == nullptr) return;
        ssl_ = SSL_new(tls);
        // A client that refuses the certificate ends the handshake here.
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1 || SSL_accept(ssl_) != 1) ok_ = false;
    }
    ~Connection() {
        if (ssl_ != nullptr) {
            if (ok_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ERR_clear_error();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return ok_; }

    // Bytes read, or 0 at the end, on a time-out or an error.
    size_t Read(char* buffer, size_t size) {
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        const ssize_t n = recv(fd_, buffer, size, 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    // False when the client gave up before all was sent; there is nothing to tell it any more.
    bool Write(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const char* from = data.data() + sent;
            const size_t left = data.size() - sent;
            const long n = ssl_ != nullptr ? SSL_write(ssl_, from, static_cast<int>(left))
                                           : send(fd_, from, left, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

}  // namespace

void SslCtxFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(std::nullopt) {}

LoopbackHttpServer::LoopbackHttpServer(const TlsIdentity& identity)
    : LoopbackHttpServer(std::optional<TlsIdentity>(identity)) {}

LoopbackHttpServer::LoopbackHttpServer(const std::optional<TlsIdentity>& identity) {
    if (identity) tls_.reset(ServerContext(*identity));
    listener_ = BindLoopback();
    if (listen(listener_, 16) != 0) {
        const std::string error = std::strerror(errno);
        close(listener_);
        throw std::runtime_error("listen: " + error);
    }
    port_ = BoundPort(listener_);
    deadline_ = std::chrono::steady_clock::now() + kLifetime;
    thread_ = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

void LoopbackHttpServer::Route(const std::string& path, HttpResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

void LoopbackHttpServer::Silence() { silent_ = true; }

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::Run() {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hung up must cost this
    // thread a failed write, not the test process a SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPollMillis) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (silent_) {
            Hold();
        } else {
            Serve(client);
        }
        close(client);
    }
}

void LoopbackHttpServer::Hold() const {
    const auto until = std::min(deadline_, std::chrono::steady_clock::now() + kLongestHold);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
    }
}

void LoopbackHttpServer::Serve(int client) {
    Connection connection(client, tls_.get());
    if (!connection.ok()) return;
    // Read the request head; a client that sends something other than HTTP (a TLS handshake
    // to a plain server, say) is simply hung up on.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        char buffer[4096];
        const size_t n = connection.Read(buffer, sizeof buffer);
        if (n == 0) return;
        head.append(buffer, n);
        if (head.size() > 65536 || !std::isupper(static_cast<unsigned char>(head[0]))) return;
    }
    const size_t method_end = head.find(' ');
    const size_t path_end = head.find(' ', method_end + 1);
    if (method_end == std::string::npos || path_end == std::string::npos) return;
    const std::string path = head.substr(method_end + 1, path_end - method_end - 1);

    HttpResponse response;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        const auto route = routes_.find(path);
        if (route != routes_.end()) {
            response = route->second;
        } else {
            response.status = 404;
            response.reason = "Not Found";
            response.body = "no such file\n";
        }
    }
    const size_t length =
        response.announced_length != 0 ? response.announced_length : response.body.size();
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason;
    if (!response.unannounced_length && !response.endless) {
        out += "\r\nContent-Length: " + std::to_string(length);
    }
    out += "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + response.body;
    if (!connection.Write(out)) return;
    if (response.endless && !response.body.empty()) {
        const auto until = std::min(deadline_, std::chrono::steady_clock::now() + kLongestHold);
        std::string chunk;
        while (chunk.size() < 65536) chunk += response.body;
        for (size_t sent = 0;
             sent < kEndlessBytes && !stop_ && std::chrono::steady_clock::now() < until;
             sent += chunk.size()) {
            if (!connection.Write(chunk)) return;
        }
    }
    if (response.stall) Hold();
}

namespace {
std::atomic<size_t> g_invalid_name_lookups{0};
}  // namespace

size_t InvalidNameLookups() { return g_invalid_name_lookups; }

uint16_t ClosedLoopbackPort() {
    const int fd = BindLoopback();
    const uint16_t port = BoundPort(fd);
    close(fd);
    return port;
}

}  // namespace calendar_test

// The machine's name server is no loopback address: a test that needs a name that does not
// resolve takes one under ".invalid", which is answered here and goes no further.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    constexpr std::string_view kInvalid = ".invalid";
    if (node != nullptr) {
        std::string_view name(node);
        if (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (name.size() >= kInvalid.size() &&
            strncasecmp(name.data() + name.size() - kInvalid.size(), kInvalid.data(),
                        kInvalid.size()) == 0) {
            ++calendar_test::g_invalid_name_lookups;
            return EAI_NONAME;
        }
    }
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (real == nullptr) return EAI_FAIL;
    return real(node, service, hints, result);
}

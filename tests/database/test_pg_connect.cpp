// The PostgreSQL connect against loopback servers that answer oddly or not at all: no reply keeps
// it past its bound, the connect timeout is read as libpq reads it, and the hosts of a list are
// tried as libpq tries them, each with the whole timeout, also after one of them timed out.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "pg_loopback.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::PgLogin;
using test_support::ScopedEnv;

// A PgConnection::Connect run on a thread of its own, so that the test can wait for it a bounded
// time: a connect that never ends cannot be stopped from outside, and is left running.
class ConnectOnThread {
public:
    struct Outcome {
        bool connected = false;
        std::string err;
        std::vector<std::string> calls;  // what the error callbacks got
        std::chrono::steady_clock::duration took{};
    };

    ConnectOnThread(std::string host, std::string port, std::string user, std::string password, std::string dbname)
        : state_(std::make_shared<State>()) {
        std::thread([state = state_, host, port, user, password, dbname] {
            Outcome outcome;
            quillet::Logger logger;
            PgConnection pg(logger);
            pg.error_callbacks["a"] = [&](const std::string& m) { outcome.calls.push_back(m); };
            const auto started = std::chrono::steady_clock::now();
            outcome.connected = pg.Connect(host, port, user, password, dbname, &outcome.err);
            outcome.took = std::chrono::steady_clock::now() - started;
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->outcome = std::move(outcome);
            state->done.notify_all();
        }).detach();
    }

    // The outcome once the connect has ended, or nullopt while it still runs after `wait`.
    std::optional<Outcome> WaitFor(std::chrono::steady_clock::duration wait) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->done.wait_for(lock, wait, [&] { return state_->outcome.has_value(); });
        return state_->outcome;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Outcome> outcome;
    };
    std::shared_ptr<State> state_;
};

// A server that answers the pinning statement by starting a COPY fails the connect at once: libpq
// gives a new COPY result at every call and never the end of the results, so a wait for that end
// would never come back.
TEST(PgConnectBounds, APinningStatementAnsweredWithACopyFailsAtOnce) {
    quillet::SetOutput(nullptr);
    ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
    ScopedEnv date_style("PGDATESTYLE", nullptr);
    for (const char* scenario : {"copy-in", "copy-out", "copy-both"}) {
        SCOPED_TRACE(scenario);
        LoopbackPgServer server(scenario);
        ASSERT_FALSE(server.port().empty()) << "the loopback server did not start";
        ConnectOnThread connect("127.0.0.1", server.port(), "u", "loopback-secret", "db");
        const auto outcome = connect.WaitFor(seconds(10));
        ASSERT_TRUE(outcome.has_value()) << "the connect still runs after 10 s";
        EXPECT_FALSE(outcome->connected);
        EXPECT_EQ(outcome->err, "the session's output styles could not be set\n");
        EXPECT_EQ(outcome->calls, std::vector<std::string>{outcome->err});
        EXPECT_LT(outcome->took, milliseconds(1900)) << "not before the timeout";
        EXPECT_EQ(server.NextLine(seconds(10)), "closed");
    }
}

// PGCONNECT_TIMEOUT as libpq reads it: a trailing blank is allowed, and 0 is no limit at all (a
// connect that still waits after 11 s, longer than the layer's own 10 s, ends only when the
// listener goes away).
TEST(PgConnectBounds, TheTimeoutIsReadAsLibpqReadsIt) {
    quillet::SetOutput(nullptr);
    const PgLogin login;
    {
        ScopedEnv timeout("PGCONNECT_TIMEOUT", "5 ");
        SilentListener listener;
        ASSERT_FALSE(listener.port().empty());
        ConnectOnThread connect("127.0.0.1", listener.port(), login.user, login.password, login.dbname);
        const auto outcome = connect.WaitFor(seconds(20));
        listener.Close();
        ASSERT_TRUE(outcome.has_value()) << "the connect still runs after 20 s";
        EXPECT_FALSE(outcome->connected);
        EXPECT_EQ(outcome->err, "connection to server at \"127.0.0.1\", port " + listener.port() +
                                    " failed: timeout expired\n");
        EXPECT_GE(outcome->took, milliseconds(4900));
    }
    {
        ScopedEnv timeout("PGCONNECT_TIMEOUT", "0");
        SilentListener listener;
        ASSERT_FALSE(listener.port().empty());
        ConnectOnThread connect("127.0.0.1", listener.port(), login.user, login.password, login.dbname);
        const auto early = connect.WaitFor(seconds(11));
        EXPECT_FALSE(early.has_value()) << "gave up after " << (early ? early->err : "");
        listener.Close();
        const auto outcome = connect.WaitFor(seconds(20));
        ASSERT_TRUE(outcome.has_value()) << "the connect still runs after the listener went away";
        EXPECT_FALSE(outcome->connected);
        EXPECT_EQ(outcome->err, "connection to server at \"127.0.0.1\", port " + listener.port() +
                                    " failed: server closed the connection unexpectedly\n\tThis probably means the "
                                    "server terminated abnormally\n\tbefore or while processing the request.\n");
    }
}

// What a connect came to: connected or not, where to, and the message.
struct Reached {
    bool connected = false;
    std::string host, port, msg;
};

Reached LibpqAlone(const std::string& host, const std::string& port, const std::string& dbname, const PgLogin& login) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQsetdbLogin(host.c_str(), port.c_str(), nullptr, nullptr, dbname.c_str(), login.user.c_str(),
                     login.password.c_str()),
        PQfinish);
    Reached reached;
    reached.connected = PQstatus(conn.get()) == CONNECTION_OK;
    if (reached.connected) {
        reached.host = PQhost(conn.get());
        reached.port = PQport(conn.get());
    } else {
        reached.msg = PQerrorMessage(conn.get());
    }
    return reached;
}

Reached ThroughTheLayer(const std::string& host, const std::string& port, const std::string& dbname,
                        const PgLogin& login) {
    quillet::Logger logger;
    std::string err;
    auto db = DBAccess::CreatePostgreSQL(host, port, login.user, login.password, dbname, logger, &err);
    Reached reached;
    reached.connected = db != nullptr;
    if (db) {
        reached.host = PQhost(db->pg->conn.get());
        reached.port = PQport(db->pg->conn.get());
    } else {
        reached.msg = err;
    }
    return reached;
}

// After the first host times out, the entries after it are tried as libpq alone tries them: an
// empty host entry is libpq's default (the local socket, which refuses this login by peer
// authentication where the test does not run as its user), and a hostaddr list stays paired
// with its hosts and ports. libpq alone and the layer run at once, against the same listener.
TEST(PgHostLists, TheEntriesAfterATimeoutAreTriedAsLibpqTriesThem) {
    quillet::SetOutput(nullptr);
    const PgLogin login;
    ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
    SilentListener listener;
    ASSERT_FALSE(listener.port().empty());
    const std::string p = listener.port();
    struct Case {
        const char* what;
        std::string host, port, dbname;
    };
    const Case cases[] = {
        {"an empty second host", "127.0.0.1,", p + "," + login.port, login.dbname},
        {"a hostaddr list with empty hosts", "", "",
         "dbname=" + test_support::ConninfoQuoted(login.dbname) + " host=',' hostaddr='127.0.0.1,127.0.0.1' port='" + p +
             "," + login.port + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reached alone;
        std::thread libpq([&] { alone = LibpqAlone(c.host, c.port, c.dbname, login); });
        const Reached layer = ThroughTheLayer(c.host, c.port, c.dbname, login);
        libpq.join();
        EXPECT_EQ(layer.connected, alone.connected);
        EXPECT_EQ(layer.host, alone.host);
        EXPECT_EQ(layer.port, alone.port);
        EXPECT_EQ(layer.msg, alone.msg);
        EXPECT_EQ(layer.msg.rfind("connection to server at \"127.0.0.1\", port " + p + " failed: timeout expired\n", 0),
                  alone.connected ? std::string::npos : 0u)
            << layer.msg;
    }
}

// libpq gives up a host by itself, without a timeout, where the session is not the one asked
// for (target_session_attrs=read-write against a standby, here one that takes 1.5 s to say so):
// the next host still gets the whole timeout of its own. Where the list names the same address
// twice, the second entry is told from the first: it times out once, and nothing is tried after
// it.
TEST(PgHostLists, AHostAfterOneThatGaveWayGetsTheWholeTimeout) {
    quillet::SetOutput(nullptr);
    const PgLogin login;
    ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
    ScopedEnv target("PGTARGETSESSIONATTRS", "read-write");
    for (const bool same_address : {false, true}) {
        SCOPED_TRACE(same_address ? "the same address twice" : "two servers");
        LoopbackPgServer first(same_address ? "read-only,listener" : "read-only");
        ASSERT_FALSE(first.port().empty()) << "the loopback server did not start";
        std::optional<LoopbackPgServer> second;
        if (!same_address) {
            second.emplace("listener");
            ASSERT_FALSE(second->port().empty()) << "the loopback server did not start";
        }
        const std::string second_port = second ? second->port() : first.port();
        const std::string ports = second ? first.port() + "," + second_port : first.port();
        ConnectOnThread connect("127.0.0.1,127.0.0.1", ports, login.user, login.password, login.dbname);
        const auto outcome = connect.WaitFor(seconds(20));
        ASSERT_TRUE(outcome.has_value()) << "the connect still runs after 20 s";
        EXPECT_FALSE(outcome->connected);
        EXPECT_EQ(outcome->err, "connection to server at \"127.0.0.1\", port " + first.port() +
                                    " failed: session is read-only\nconnection to server at \"127.0.0.1\", port " +
                                    second_port + " failed: timeout expired\n");
        EXPECT_GE(outcome->took, milliseconds(3400));
        EXPECT_EQ(first.NextLine(seconds(10)), "closed");
        if (same_address) {
            EXPECT_EQ(first.NextLine(seconds(10)), "closed");
        }
        if (second) {
            EXPECT_EQ(second->NextLine(seconds(10)), "closed");
        }
    }
}

}  // namespace

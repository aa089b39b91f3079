// The PostgreSQL connect against loopback servers that answer oddly: no reply keeps it past its
// bound.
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
#include "test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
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

}  // namespace

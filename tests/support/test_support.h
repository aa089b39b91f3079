// Helpers shared by the unit tests: the PostgreSQL test login and log capture.
#pragma once

#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The PostgreSQL test server is fixed at 127.0.0.1:5432; the login comes from libpq's usual
// environment variables, set by the project's scripts.
struct PgLogin {
    std::string host = "127.0.0.1";
    std::string port = "5432";
    std::string user = Env("PGUSER");
    std::string password = Env("PGPASSWORD");
    std::string dbname = Env("PGDATABASE");

    static std::string Env(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    }
};

// Sets (or, given null or nullopt, removes) an environment variable while alive; the old state
// comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ScopedEnv(const char* name, const char* value)
        : ScopedEnv(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value);

    std::string name_;
    std::optional<std::string> old_;
};

// The machine's time zone (TZ, null for none) while alive, put back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> tz_;
};

// Zones on both sides of UTC and far from UTC+8, with and without daylight saving time; null
// leaves TZ unset.
const std::vector<const char*>& OtherTimeZones();
// A test name for the zone at index of OtherTimeZones.
std::string ZoneTestName(const char* zone, size_t index);

// Sends every finished log record to a string stream while alive; records are discarded
// afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return out_.str(); }
    std::vector<std::string> Lines() const;
    void Clear() { out_.str(""); }

private:
    std::ostringstream out_;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace test_support

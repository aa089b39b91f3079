// The server's start-up configuration and two further process-wide records, one instance each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One product routed through a back-end account.
struct GlobalConfigLeafEntry {
    int64_t priority;
    std::string exchange_id;
    std::string product_id;
    std::vector<std::string> instruments;
    std::vector<std::string> excluded_instruments;
};

// One account held at a back end.
struct GlobalConfigSubEntry {
    int64_t account_id;
    std::string user_name;
    std::string password;
    int64_t group_id;
    std::string broker_id;
    std::string app_id;
    std::string auth_code;
    std::string investor_id;
    std::vector<GlobalConfigLeafEntry> products;
};

// One back end the server connects to.
struct GlobalConfigEntry {
    std::string name;
    std::string address;
    int64_t port;
    std::string front_type;
    int64_t timeout_ms;
    std::vector<GlobalConfigSubEntry> accounts;
};

struct GlobalConfig {
    std::string server_name;
    std::string server_version;
    bool debug_mode = false;
    int32_t worker_threads = 4;
    std::string config_dir;
    std::string data_dir;
    std::string log_dir;
    std::string db_host;
    std::string db_port;
    std::string db_user;
    std::string db_password;
    std::string db_name;
    std::string listen_address;
    int64_t listen_port;
    std::string admin_user;
    std::string admin_password;
    int64_t start_time;
    std::string holiday_url;
    bool use_ssl = false;
    std::string ssl_cert_file;
    std::string ssl_key_file;
    std::string ssl_ca_file;
    std::string notify_url;
    std::string notify_token;
    std::string market_front;
    std::string trade_front;
    bool enable_proxy = false;
    bool enable_risk_control = false;
    std::string log_prefix = "ky";
    bool log_to_console = true;
    bool log_to_file = false;
    int32_t heartbeat_seconds = 60;
    bool read_only = false;
    std::vector<GlobalConfigEntry> backends;
    bool auto_settle = false;
    std::string settle_user;
    std::string settle_password;
    int32_t keep_log_days = 7;
    std::filesystem::path temp_dir;
    int32_t day_close_time = 153000;  // HHMMSS
    int32_t settle_workers = 1;
    bool mock_clock = false;
    bool skip_calendar_download = false;
    std::string report_dir;
    std::string report_email;
    int32_t max_batch_size = 100;
};

extern GlobalConfig g_global_config;

// A list of integers under one key.
struct IntListsEntry {
    int64_t key;
    std::vector<int64_t> values;
};

struct IntListsRecord {
    int32_t first_page = 1;
    int32_t page_size = 20;
    int64_t max_pages = 50;
    std::vector<IntListsEntry> order_lists;
    int64_t order_lists_version = 0;
    std::vector<IntListsEntry> trade_lists;
    int64_t trade_lists_version = 0;
    std::vector<IntListsEntry> position_lists;
};

// Constant-initialised: nothing runs to build it at start-up.
extern constinit IntListsRecord g_int_lists;

struct TextListEntry {
    std::string key;
    std::string title;
    int64_t created_at;
    std::string value;
    std::string description;
    int64_t updated_at;
};

struct TextListRecord {
    std::string name;
    std::string owner;
    std::string category;
    std::string description;
    std::string version;
    std::vector<TextListEntry> entries;
};

// Set up when the program starts, like g_global_config. Not constinit: clang 14 cannot
// constant-initialise a std::string of libstdc++; nothing reads it during start-up.
extern TextListRecord g_text_list;

// Names the server's components use for their stores and channels; each holds its own name.
#pragma once

#include <string>

// Defined in schema/server_names.cpp. They are built during that file's dynamic initialization, so
// static objects of other files may be constructed before these are, and should read them only
// after start-up.
extern const std::string keep_account;
extern const std::string keep_position;
extern const std::string keep_login;
extern const std::string keep_order;
extern const std::string keep_alive_order;
extern const std::string keep_trade;
extern const std::string keep_exec_order;
extern const std::string keep_self_close_order;
extern const std::string keep_ccposition;
extern const std::string keep_st_order;
extern const std::string keep_st_alive_order;
extern const std::string keep_instrument;
extern const std::string keep_sg_exchange;
extern const std::string keep_product;
// The ky_ names are defined beside the keep_ ones in the same file and follow the same start-up
// rule.
extern const std::string ky_alive_order;
extern const std::string ky_order;
extern const std::string ky_exec_order;
extern const std::string ky_trade;
extern const std::string ky_position;
extern const std::string ky_account;
extern const std::string ky_back_account;
extern const std::string ky_front_account;
extern const std::string ky_notice;
extern const std::string ky_bank;
extern const std::string ky_transfer_log;

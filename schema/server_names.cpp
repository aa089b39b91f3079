#include "schema/server_names.h"

#include "schema/event_texts.h"
#include "schema/shared_int_map.h"

// Named by the schema target's link options so that programs keep these constants although none
// of their code refers to them. The header constants exist once per including file; pointing at
// this file's copies keeps them too.
extern "C" const void* const schema_server_names_anchor[] = {&stop_process, &disconnected, &refresh_calendar,
                                                             &SharedIntMap};

const std::string keep_account = "keep_account";
const std::string keep_position = "keep_position";
const std::string keep_login = "keep_login";
const std::string keep_order = "keep_order";
const std::string keep_alive_order = "keep_alive_order";
const std::string keep_trade = "keep_trade";
const std::string keep_exec_order = "keep_exec_order";
const std::string keep_self_close_order = "keep_self_close_order";
const std::string keep_ccposition = "keep_ccposition";
const std::string keep_st_order = "keep_st_order";
const std::string keep_st_alive_order = "keep_st_alive_order";
const std::string keep_instrument = "keep_instrument";
const std::string keep_sg_exchange = "keep_sg_exchange";
const std::string keep_product = "keep_product";
const std::string ky_alive_order = "ky_alive_order";
const std::string ky_order = "ky_order";
const std::string ky_exec_order = "ky_exec_order";
const std::string ky_trade = "ky_trade";
const std::string ky_position = "ky_position";
const std::string ky_account = "ky_account";
const std::string ky_back_account = "ky_back_account";
const std::string ky_front_account = "ky_front_account";
const std::string ky_notice = "ky_notice";
const std::string ky_bank = "ky_bank";
const std::string ky_transfer_log = "ky_transfer_log";

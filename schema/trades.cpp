/*
 * Defines each trade table's table_name as its struct's name.
 */
#include "schema/trades.h"

const char* const Trade::table_name = "Trade";
const char* const TradeLog::table_name = "TradeLog";
const char* const AbnormalTradeLog::table_name = "AbnormalTradeLog";
const char* const CloseLog::table_name = "CloseLog";

/*
 * Defines the table_name of each record type declared in rules.h, each spelled exactly as its
 * type's name.
 */
#include "schema/rules.h"

const char* const RiskControlRule::table_name = "RiskControlRule";
const char* const SelfTradeRule::table_name = "SelfTradeRule";
const char* const RateLimit::table_name = "RateLimit";
const char* const RateConfig::table_name = "RateConfig";
const char* const TradeModeConfig::table_name = "TradeModeConfig";
const char* const SysConfig::table_name = "SysConfig";
const char* const Channel::table_name = "Channel";
const char* const Message::table_name = "Message";

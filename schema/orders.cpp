/*
 * Defines each order table's name; live and log tables differ only here.
 */
#include "schema/orders.h"

const char* const Order::table_name = "Order";
const char* const OrderLog::table_name = "OrderLog";
const char* const ExecOrder::table_name = "ExecOrder";
const char* const ExecOrderLog::table_name = "ExecOrderLog";

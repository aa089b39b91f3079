/*
 * Defines the table name of each record type in the accounts header. Each name is spelled exactly
 * as its type, and PositionSnap and PositionDeliveryDetail differ only here.
 */
#include "schema/accounts.h"

const char* const AccountSnap::table_name = "AccountSnap";
const char* const PositionSnap::table_name = "PositionSnap";
const char* const PositionDeliveryDetail::table_name = "PositionDeliveryDetail";
const char* const PositionDetailInfo::table_name = "PositionDetailInfo";
const char* const InstrumentSnap::table_name = "InstrumentSnap";
const char* const FrontCoreStatus::table_name = "FrontCoreStatus";

// Every table of the server, in the order in which a fresh database drops and creates them.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "schema/accounts.h"
#include "schema/orders.h"
#include "schema/relations.h"
#include "schema/rules.h"
#include "schema/settlements.h"
#include "schema/trades.h"
#include "schema/users.h"

template <class... R>
struct RecordTypeList {
    static constexpr std::size_t size = sizeof...(R);
};

using ServerTables = RecordTypeList<
    SysConfig, AccountSnap, BackendAccount, Channel, CloseLog, FrontCoreStatus, Group, Message, Order,
    OrderLog, PositionSnap, ProxyOrderKeyRelation, RateConfig, RealOrderKeyRelation,
    RealExecOrderKeyRelation, ExecOrderLog, ExecOrder, RiskControlRule, Role, Trade, TradeLog,
    TradeModeConfig, Trader, TransferRecord, User, UserLoginRecords, PositionDetailInfo, DbKyMemo,
    Settlement, ExerciseStatement, RateLimit, SelfTradeRule, DeliveryLog, PositionDeliveryDetail,
    InstrumentSnap, AbnormalExerciseStatement, AbnormalTradeLog, ProxyExecOrderKeyRelation,
    TraderLoginRecords, DbTag>;

static_assert(ServerTables::size == 40);

// Calls f once per record type R of the list, in list order, either as
// f.template operator()<R>() (a lambda []<class R>() {...}) or as f(std::type_identity<R>{}).
template <class F, class... R>
void ForEachRecordType(RecordTypeList<R...>, F&& f) {
    auto call = [&f]<class T>() {
        if constexpr (requires { f.template operator()<T>(); }) {
            f.template operator()<T>();
        } else {
            f(std::type_identity<T>{});
        }
    };
    (call.template operator()<R>(), ...);
}

template <class F>
void ForEachServerTable(F&& f) {
    ForEachRecordType(ServerTables{}, std::forward<F>(f));
}

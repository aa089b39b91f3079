/*
 * Defines the out-of-line constructors and destructors declared in records.h, each one defaulted,
 * so every object starts from the header's member initializers.
 */
#include "kelplib/records.h"

namespace kelplib {

namespace future {

OrderBase::OrderBase() = default;
OrderBase::~OrderBase() = default;

TradeBase::TradeBase() = default;
TradeBase::~TradeBase() = default;

ExecOrder::ExecOrder() = default;
ExecOrder::~ExecOrder() = default;

AccountBase::AccountBase() = default;

SubPosition::SubPosition() = default;
SubPosition::~SubPosition() = default;

}  // namespace future

namespace extension {

MemoDb::MemoDb() = default;
MemoDb::~MemoDb() = default;

}  // namespace extension

}  // namespace kelplib

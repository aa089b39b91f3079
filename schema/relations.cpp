/*
 * Defines the table name of each memo, tag and key-relation record. The two proxy relations share
 * one layout, as do the two real ones, and each pair differs only in these names.
 */
#include "schema/relations.h"

const char* const DbKyMemo::table_name = "DbKyMemo";
const char* const DbTag::table_name = "DbTag";
const char* const ProxyOrderKeyRelation::table_name = "ProxyOrderKeyRelation";
const char* const ProxyExecOrderKeyRelation::table_name = "ProxyExecOrderKeyRelation";
const char* const RealOrderKeyRelation::table_name = "RealOrderKeyRelation";
const char* const RealExecOrderKeyRelation::table_name = "RealExecOrderKeyRelation";

/*
 * Defines the table_name of every user, role and group table, each string equal to the name of its
 * own struct.
 */
#include "schema/users.h"

const char* const User::table_name = "User";
const char* const UserLoginRecords::table_name = "UserLoginRecords";
const char* const Trader::table_name = "Trader";
const char* const TraderLoginRecords::table_name = "TraderLoginRecords";
const char* const BackendAccount::table_name = "BackendAccount";
const char* const Role::table_name = "Role";
const char* const Group::table_name = "Group";

/*
 * Defines the table_name of each settlement table, each string equal to its own struct's name.
 */
#include "schema/settlements.h"

const char* const ExerciseStatement::table_name = "ExerciseStatement";
const char* const AbnormalExerciseStatement::table_name = "AbnormalExerciseStatement";
const char* const DeliveryLog::table_name = "DeliveryLog";
const char* const Settlement::table_name = "Settlement";
const char* const TransferRecord::table_name = "TransferRecord";

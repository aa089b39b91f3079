/*
 * Defines the one instance of each process-wide record the header declares.
 */
#include "schema/global_config.h"

GlobalConfig g_global_config;

constinit IntListsRecord g_int_lists;

TextListRecord g_text_list;

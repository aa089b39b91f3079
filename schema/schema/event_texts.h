// Control texts passed between the server's threads. Each including file keeps its own copy.
#pragma once

#include <string>

static const std::string stop_process = "stop_process";
static const std::string disconnected = "disconnected";
static const std::string refresh_calendar = "refresh_calendar";

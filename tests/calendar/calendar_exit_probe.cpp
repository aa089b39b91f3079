// A program whose threads are still asking the calendar when main returns: loads the holiday file
// of the directory it is given, starts threads that query the calendar and set and read the
// download address without end, waits until each has gone round often, and returns from main
// while they run. Given a download address and a directory without the holiday file as well, it
// also starts threads that reload the calendar without end, one from the first directory and two
// from the second, whose loads download from that address, and returns 1.5 s after the start,
// with downloads under way. Exit status 0 and nothing on standard error is the sound outcome.
//
//   calendar_exit_probe <directory with the holiday file> [<address> <directory without it>]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "calendar/trading_calendar.h"

namespace {

constexpr int kThreads = 6;
constexpr int kRoundsBeforeExit = 2000;
// How long the downloading threads run before main returns.
constexpr std::chrono::milliseconds kDownloadingFor{1500};

std::atomic<int> g_ready{0};
std::atomic<int> g_loads_started{0};

// `address` is what the first thread sets over and over; empty for an address of its own.
void Ask(int index, std::string address) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    if (address.empty()) address = "https://127.0.0.1:9/" + std::string(100, 'a' + index) + ".json";
    for (long round = 0;; ++round) {
        switch ((round + index) % 5) {
            case 0: calendar.IsTradingDay(20240101); break;
            case 1: calendar.GetNextTradingDay(20240209); break;
            case 2: calendar.GetTradingDay(); break;
            case 3: calendar.Holidays(); break;
            default:
                if (index == 0) {
                    TradingCalendar::SetDownloadUrl(address);
                } else {
                    TradingCalendar::DownloadUrl();
                }
                break;
        }
        if (round == kRoundsBeforeExit) ++g_ready;
    }
}

// Loads from `dir` over and over; what each load comes to does not matter here.
void Reload(std::string dir) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    for (bool first = true;; first = false) {
        if (first) ++g_loads_started;
        std::string message;
        calendar.LoadHolidays(message, dir);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr,
                     "usage: calendar_exit_probe <directory with the holiday file> "
                     "[<download address> <directory without it>]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string address = argc == 4 ? argv[2] : "";
    if (!address.empty()) TradingCalendar::SetDownloadUrl(address);
    std::string message;
    if (!TradingCalendar::Instance().LoadHolidays(message, argv[1])) {
        std::fprintf(stderr, "load failed: %s\n", message.c_str());
        return 3;
    }
    for (int i = 0; i < kThreads; ++i) std::thread(Ask, i, address).detach();
    int reloaders = 0;
    if (argc == 4) {
        for (const char* dir : {argv[1], argv[3], argv[3]}) {
            std::thread(Reload, std::string(dir)).detach();
            ++reloaders;
        }
    }
    while (g_ready.load() < kThreads || g_loads_started.load() < reloaders) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (reloaders > 0) std::this_thread::sleep_until(start + kDownloadingFor);
    return 0;
}

// A program whose threads are still asking the calendar when main returns: loads the holiday file
// of the directory it is given, starts threads that query the calendar and set and read the
// download address without end, waits until each has gone round often, and returns from main
// while they run. Exit status 0 and nothing on standard error is the sound outcome.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "calendar/trading_calendar.h"

namespace {

constexpr int kThreads = 6;
constexpr int kRoundsBeforeExit = 2000;

std::atomic<int> g_ready{0};

void Ask(int index) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    const std::string address = "https://127.0.0.1:9/" + std::string(100, 'a' + index) + ".json";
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: calendar_exit_probe <directory with the holiday file>\n");
        return 2;
    }
    std::string message;
    if (!TradingCalendar::Instance().LoadHolidays(message, argv[1])) {
        std::fprintf(stderr, "load failed: %s\n", message.c_str());
        return 3;
    }
    for (int i = 0; i < kThreads; ++i) std::thread(Ask, i).detach();
    while (g_ready.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

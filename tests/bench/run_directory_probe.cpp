// The benchmark's run directory and round count, without a database:
//   run_directory_probe rounds WORD   prints the round count, or exits 2 when WORD is none
//   run_directory_probe churn         makes the run directory, prints its path, then allocates
//                                     and writes files in it until a signal ends it (30 s at most)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run_directory.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rounds" && argc == 3) {
        const std::optional<int> rounds = bench::ParseRounds(argv[2]);
        if (!rounds) return 2;
        std::printf("%d\n", *rounds);
        return 0;
    }
    if (mode != "churn") return 1;
    const std::string directory = bench::RunDirectory();
    std::printf("%s\n", directory.c_str());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    unsigned n = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Allocations of every size, so that a signal most likely lands inside malloc or free.
        std::vector<std::unique_ptr<std::string>> held;
        for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<std::string>((n * 7919u + i) % 70000, 'x'));
        std::ofstream(directory + "/file_" + std::to_string(n++ % 50)) << held.back()->size();
    }
    return 3;
}

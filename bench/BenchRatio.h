// Prints, for each pair of benchmarks, the loader's time over the plain
// code's time measured in the same run (the best repetition of each).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Initializes the benchmark library with three repetitions unless the command
// line asks otherwise: the ratio uses the best one.
inline void initializeWithRepetitions(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=3";
    bool repetitionsGiven = false;
    for (char* argument : arguments)
        repetitionsGiven |= std::string(argument).rfind("--benchmark_repetitions", 0) == 0;
    if (!repetitionsGiven) arguments.push_back(repetitions.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                // The best repetition: the machine's other load only ever adds time.
                const double time = run.real_accumulated_time / static_cast<double>(run.iterations);
                const std::string name = run.run_name.str();
                const auto known = timePerIteration.find(name);
                if (known == timePerIteration.end() || time < known->second) timePerIteration[name] = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<label>: loader / plain = r (target <= t)" for each pair; returns
    // how many pairs missed their target.
    int printRatios(const std::vector<std::pair<std::string, std::string>>& pairs, const char* label,
                    double target) {
        int missed = 0;
        for (const auto& [loader, plain] : pairs) {
            const auto a = timePerIteration.find(loader);
            const auto b = timePerIteration.find(plain);
            if (a == timePerIteration.end() || b == timePerIteration.end() || b->second <= 0) continue;
            const double ratio = a->second / b->second;
            std::printf("%s %-40s ratio %.3f (target <= %.2f)%s\n", label, loader.c_str(), ratio, target,
                        ratio <= target ? "" : "  ABOVE TARGET");
            missed += ratio > target;
        }
        return missed;
    }

private:
    std::map<std::string, double> timePerIteration;
};

// Console output as usual, plus each run's real time per iteration, so a benchmark program
// can print its ratios against the baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zqbench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    // How runs are named in `times`.
    enum class Key {
        FullName,         // the benchmark's whole name ("BM_X/5/threads:2/real_time")
        Function,         // the function's name alone ("BM_X")
        FunctionAndArgs,  // the function's name and its arguments ("BM_X/5")
    };

    explicit TimesReporter(Key key = Key::FullName) : m_key(key) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[keyOf(run)] = run.GetAdjustedRealTime();
            }
        }
    }

    std::map<std::string, double> times;

private:
    std::string keyOf(const Run& run) const {
        switch (m_key) {
            case Key::Function:
                return run.run_name.function_name;
            case Key::FunctionAndArgs:
                return run.run_name.args.empty()
                           ? run.run_name.function_name
                           : run.run_name.function_name + "/" + run.run_name.args;
            case Key::FullName:
                break;
        }
        return run.benchmark_name();
    }

    Key m_key;
};

}  // namespace zqbench

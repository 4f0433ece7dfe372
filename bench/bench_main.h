// The end of a Google Benchmark program: runs the benchmarks selected on
// the command line through the usual display, counts those that stopped
// with an error (SkipWithError prints why), and makes the program's exit
// status say so, so that "make bench" reports the failure after running
// the other programs.
#ifndef FV_BENCH_BENCH_MAIN_H
#define FV_BENCH_BENCH_MAIN_H

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace fvbench {

// Forwards everything to the display reporter the flags choose and counts
// the runs that ended in an error.
class FailureCounter : public benchmark::BenchmarkReporter {
public:
    FailureCounter() : display_(benchmark::CreateDefaultDisplayReporter()) {}
    bool ReportContext(const Context &context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.error_occurred) ++failed_;
        display_->ReportRuns(runs);
    }
    void Finalize() override { display_->Finalize(); }
    unsigned failed() const { return failed_; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    unsigned failed_ = 0;
};

// Runs the selected benchmarks; the number of runs that failed.
inline unsigned runBenchmarks() {
    FailureCounter counter;
    benchmark::RunSpecifiedBenchmarks(&counter);
    return counter.failed();
}

}  // namespace fvbench

// In place of BENCHMARK_MAIN: exit status 1 when a benchmark failed.
#define FV_BENCHMARK_MAIN() \
    int main(int argc, char **argv) { \
        benchmark::Initialize(&argc, argv); \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        const unsigned failed = fvbench::runBenchmarks(); \
        benchmark::Shutdown(); \
        return failed == 0 ? 0 : 1; \
    } \
    int main(int, char **)

#endif

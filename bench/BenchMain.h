#pragma once
// The main of a benchmark program whose fixtures live in a scratch folder.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>

namespace conveyor::bench {

// Runs the registered benchmarks, then removes the folder `scratch()`
// names (made on first use by the fixtures).
inline int RunBenchmarks(int argc, char** argv,
                         const std::function<std::filesystem::path()>& scratch) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
  return 0;
}

}  // namespace conveyor::bench

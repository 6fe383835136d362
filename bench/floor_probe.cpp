// The floor a program's processor time is judged against: it sleeps one report cycle's waits and
// bus time, in the order and the way the simulated board sleeps them on the real clock, and does
// nothing else, over and over. The cycle comes as a schedule file, one step a line: "wait NS" for
// a wait the drivers ask for, "bus NS" for one transfer's time on the bus. A line on standard
// output ends each cycle.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"

namespace {

struct Step {
  bool wait;
  int64_t ns;
};

std::vector<Step> ReadSchedule(const char* path) {
  std::vector<Step> steps;
  std::ifstream file(path);
  std::string kind;
  int64_t ns = 0;
  while (file >> kind >> ns) steps.push_back({kind == "wait", ns});
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_probe SCHEDULE\n");
    return 2;
  }
  const std::vector<Step> steps = ReadSchedule(argv[1]);
  if (steps.empty()) {
    std::fprintf(stderr, "floor_probe: no steps in %s\n", argv[1]);
    return 2;
  }
  sim::Clock clock(sim::Clock::Kind::Real);
  for (;;) {
    for (const Step& step : steps) {
      if (step.wait) {
        clock.sleep(static_cast<double>(step.ns) / 1e9);
      } else {
        clock.spend_ns(step.ns);
      }
    }
    std::fputs("cycle\n", stdout);
    std::fflush(stdout);
  }
}

// The backlight PWM on line 18, watched on the simulated GPIO chip on the virtual clock.
//
// BL_PWM never returns, so each run starts it on a thread of a child process, as whoever uses it
// would, and the child hands its chip's log of level changes to the test through a pipe once board
// time has covered enough periods; ending the child ends the PWM.
#include <gtest/gtest.h>
#include <lgpio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Config.h"
#include "board.h"
#include "forked_child.h"

namespace {

constexpr int kLine = 18;
constexpr int kStepsPerPeriod = 65;
constexpr int64_t kStepNs = 1000000;
constexpr int64_t kPeriodNs = kStepsPerPeriod * kStepNs;

struct DutyChange {
  int64_t at_ns;  // board time after which the other thread writes pwm_dule
  uint16_t duty;
};

struct PwmRun {
  std::vector<sim::LevelChange> changes;
  // Every step that ended by this board time is in `changes`.
  int64_t covered_ns = 0;
  // Board time just before and just after the other thread wrote pwm_dule.
  int64_t written_from_ns = 0;
  int64_t written_until_ns = 0;
};

void wait_for_board_time(const sim::Clock& clock, int64_t ns) {
  while (clock.now_ns() < ns) std::this_thread::yield();
}

// The child's part: the log goes to its standard output, which the test reads through a pipe.
[[noreturn]] void run_child(uint16_t duty, std::optional<DutyChange> change, int64_t covered_ns) {
  // No trace: the PWM writes without end.
  sim::Settings settings;
  settings.clock = sim::Clock::Kind::Virtual;
  sim::Board& board = sim::install_board(settings, sim::Population::Empty);
  GPIO_Handle = lgGpiochipOpen(0);
  DEV_GPIO_Mode(kLine, 1);
  pwm_dule = duty;
  // The function's address: GCC's alignment check misreads the plain name in Thumb state.
  std::thread(&BL_PWM, nullptr).detach();

  int64_t from = 0, until = 0;
  if (change) {
    wait_for_board_time(board.clock(), change->at_ns);
    from = board.clock().now_ns();
    pwm_dule = change->duty;
    until = board.clock().now_ns();
    covered_ns += until;
  }
  // A step's write follows its sleep, so the step that ends at the time read here may not have
  // written yet; the one before it has.
  wait_for_board_time(board.clock(), covered_ns + kStepNs);
  const int64_t covered = board.clock().now_ns() - kStepNs;
  const auto changes = board.gpiochip(0)->level_changes();

  // Written past stdio: its buffer may still hold the test's own output from before the fork.
  std::ostringstream log;
  log << covered << ' ' << from << ' ' << until << '\n';
  for (const auto& c : changes) log << c.time_ns << ' ' << c.line << ' ' << c.level << '\n';
  const std::string text = log.str();
  const bool written =
      write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  _exit(written ? 0 : 1);
}

// Runs BL_PWM with pwm_dule at `duty` until board time has covered `covered_ns` (after the change,
// if there is one).
PwmRun run_pwm(uint16_t duty, std::optional<DutyChange> change, int64_t covered_ns) {
  test::ForkedChild child([&] { run_child(duty, change, covered_ns); });
  const std::string text = child.read_all();
  const int status = child.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");

  PwmRun run;
  std::istringstream in(text);
  in >> run.covered_ns >> run.written_from_ns >> run.written_until_ns;
  for (sim::LevelChange c{}; in >> c.time_ns >> c.line >> c.level;) run.changes.push_back(c);
  return run;
}

// Step n writes the line once its sleep ends, at (n + 1) ms; the counter runs 0..64 and restarts.
int64_t step_time(int step) { return (step + 1) * kStepNs; }
bool high_at(int step, int threshold) { return step % kStepsPerPeriod < threshold; }

// The level on the line after each step, from the log, for the steps the run covered.
std::vector<int> levels_by_step(const PwmRun& run) {
  std::vector<int> levels;
  size_t next = 0;
  int level = 0;  // claimed as an output driven low
  for (int step = 0; step_time(step) <= run.covered_ns; ++step) {
    while (next < run.changes.size() && run.changes[next].time_ns <= step_time(step))
      level = run.changes[next++].level;
    levels.push_back(level);
  }
  return levels;
}

TEST(BacklightPwm, LineIsHighForTheFirstDutyOver16StepsOfEvery65) {
  struct Case {
    uint16_t duty;
    int high_steps;
  };
  const Case cases[] = {{100, 6}, {0, 0}, {15, 0}, {16, 1}, {1039, 64}, {1040, 65}, {0xFFFF, 65}};
  constexpr int kPeriods = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duty);
    const PwmRun run = run_pwm(c.duty, std::nullopt, kPeriods * kPeriodNs);
    ASSERT_GE(run.covered_ns, kPeriods * kPeriodNs);

    // The exact log: one rise at the start of each period and one fall after the high steps.
    std::vector<sim::LevelChange> expected;
    int level = 0;
    for (int step = 0; step_time(step) <= run.covered_ns; ++step) {
      const int wanted = high_at(step, c.high_steps);
      if (wanted != level) expected.push_back({step_time(step), kLine, wanted});
      level = wanted;
    }
    std::vector<sim::LevelChange> logged;
    for (const auto& change : run.changes)
      if (change.time_ns <= run.covered_ns) logged.push_back(change);
    EXPECT_EQ(logged, expected);
  }
}

TEST(BacklightPwm, ChangeOfDutyFromAnotherThreadTakesEffectAtTheNextStep) {
  constexpr int kOldHigh = 6;   // pwm_dule 100
  constexpr int kNewHigh = 65;  // pwm_dule 1040
  // Half-way through the third period, where the two settings differ.
  const PwmRun run = run_pwm(100, DutyChange{2 * kPeriodNs + 20 * kStepNs, 1040}, 3 * kPeriodNs);
  const std::vector<int> levels = levels_by_step(run);
  ASSERT_GE(run.covered_ns, run.written_until_ns + 3 * kPeriodNs);

  // Steps that ended before the write follow the old setting, steps that ended after it the new
  // one; a step during the write may follow either, and once the new one shows it stays.
  bool switched = false;
  for (int step = 0; step < static_cast<int>(levels.size()); ++step) {
    SCOPED_TRACE(step);
    const int64_t t = step_time(step);
    const bool old_level = high_at(step, kOldHigh), new_level = high_at(step, kNewHigh);
    if (t < run.written_from_ns) {
      EXPECT_EQ(levels[step], old_level);
    } else if (t > run.written_until_ns || switched) {
      EXPECT_EQ(levels[step], new_level);
    } else {
      EXPECT_TRUE(levels[step] == old_level || levels[step] == new_level);
      switched = levels[step] != old_level;
    }
  }
}

}  // namespace

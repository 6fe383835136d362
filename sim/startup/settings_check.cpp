// Linked into the simulated programs alone (envmon-sim, envmon-publish-sim): the board is made from the ENVMON_SIM_* settings before main, so a
// bad setting is reported (status 2) before the monitor prints anything, and one line on stderr
// says that this is the simulated board. Tests and fuzz targets install boards of their own and
// never read the environment.
#include <cerrno>
#include <cstdio>

#include "board.h"

namespace {

bool announce_board() {
  const auto& settings = sim::board().settings();
  std::fprintf(stderr, "%s: running on the simulated board (scene %s, %s clock)\n",
               program_invocation_short_name, settings.scene.c_str(),
               settings.clock == sim::Clock::Kind::Virtual ? "virtual" : "real");
  return true;
}

[[maybe_unused]] const bool settings_checked = announce_board();

}  // namespace

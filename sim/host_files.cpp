// The simulated board's own host files: a Raspberry Pi 4's processor information, a Raspbian
// issue file and the processor's thermal zone, served from memory so that the monitor on this
// board never depends on the machine it runs on and leaves nothing on disk. ENVMON_SIM_ETC_ISSUE,
// ENVMON_SIM_CPUINFO and ENVMON_SIM_THERMAL_ZONE name files to serve instead.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "../src/board/DEV_Host_Files.h"
#include "board.h"

namespace {

constexpr std::string_view kIssue = "Raspbian GNU/Linux 12 \\n \\l\n\n";
constexpr std::string_view kCpuinfo =
    "processor\t: 0\n"
    "BogoMIPS\t: 108.00\n"
    "Features\t: fp asimd evtstrm crc32 cpuid\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 8\n"
    "CPU variant\t: 0x0\n"
    "CPU part\t: 0xd08\n"
    "CPU revision\t: 3\n"
    "\n"
    "Revision\t: c03114\n"
    "Serial\t\t: 100000000000e5a1\n"
    "Model\t\t: Raspberry Pi 4 Model B Rev 1.4\n";

// An anonymous in-memory file holding `contents`, made once and kept for the process; its path
// opens a fresh description at offset 0 each time.
class ServedFile {
 public:
  explicit ServedFile(std::string_view contents) {
    const int fd = memfd_create("envmon-host-file", MFD_CLOEXEC);
    fd_ = fd;
    for (size_t done = 0; fd >= 0 && done < contents.size();) {
      const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd);
  }
  const char* path() const { return path_.c_str(); }
  // New contents, for a file whose value changes.
  void replace(std::string_view contents) const {
    if (ftruncate(fd_, 0) == 0 && pwrite(fd_, contents.data(), contents.size(), 0) < 0) return;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

const char* DEV_Issue_Path(void) {
  const auto& given = sim::board().settings().issue_path;
  if (!given.empty()) return given.c_str();
  static const ServedFile issue(kIssue);
  return issue.path();
}

const char* DEV_Cpuinfo_Path(void) {
  const auto& given = sim::board().settings().cpuinfo_path;
  if (!given.empty()) return given.c_str();
  static const ServedFile cpuinfo(kCpuinfo);
  return cpuinfo.path();
}

// The processor's temperature now, in whole millidegrees as the kernel gives it. The trace gets
// the truth beside it: the room's air, which the board's BME280 does not see.
const char* DEV_Thermal_Zone_Path(void) {
  sim::Board& board = sim::board();
  const auto& given = board.settings().thermal_zone_path;
  if (!given.empty()) return given.c_str();
  static const ServedFile zone("");
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const int64_t now_ns = board.clock().now_ns();
  const sim::Conditions now = board.scene().at(static_cast<double>(now_ns) / 1e9);
  const long millidegrees = std::lround(now.cpu_temperature_c * 1000.0);
  zone.replace(std::to_string(millidegrees) + "\n");
  if (board.trace().enabled()) {
    char truth[160];
    std::snprintf(truth, sizeof truth,
                  "cpu_c=%.3f board_c=%.3f board_humidity_pct=%.3f room_c=%.3f "
                  "room_humidity_pct=%.3f",
                  millidegrees / 1000.0, now.temperature_c, now.humidity_pct,
                  now.room_temperature_c, now.room_humidity_pct);
    board.trace().add({now_ns, "thermal_zone", truth, -1, {}, 0});
  }
  return zone.path();
}

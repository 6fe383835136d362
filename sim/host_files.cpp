// The simulated board's own host files: a Raspberry Pi 4's processor information and a Raspbian
// issue file, served from memory so that the monitor on this board never depends on the machine
// it runs on and leaves nothing on disk. ENVMON_SIM_ETC_ISSUE and ENVMON_SIM_CPUINFO name files to
// serve instead.
#include <sys/mman.h>
#include <unistd.h>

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
    for (size_t done = 0; fd >= 0 && done < contents.size();) {
      const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd);
  }
  const char* path() const { return path_.c_str(); }

 private:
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

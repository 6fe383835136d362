/*
 * Moves the calling process into namespaces of its own with unshare, and rewrites files that may
 * be mounted there. Nothing here undoes a change: it lasts as long as the process and passes to
 * children forked afterwards. A step that fails throws, which can leave the earlier steps in
 * force.
 */
#include "private_names.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace test {
namespace {

void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void BindOver(const std::string& file, const char* target) {
  if (mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) Fail(std::string("cannot bind over ") + target);
}

}  // namespace

void UsePrivateNames(const std::string& hosts, const std::string& resolv) {
  if (unshare(CLONE_NEWNS) != 0) Fail("cannot make a mount namespace");
  // Mounts made here stay here.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("cannot make / private");
  BindOver(hosts, "/etc/hosts");
  if (!resolv.empty()) BindOver(resolv, "/etc/resolv.conf");
}

void UsePrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) Fail("cannot make a network namespace");
  // Opened after unshare, the socket belongs to the new namespace, so the ioctls below act on its
  // loopback, which starts out down, and not on the machine's.
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  if (control < 0 || ioctl(control, SIOCGIFFLAGS, &loopback) != 0) Fail("cannot read the loopback's flags");
  // The flag is added to those just read, because SIOCSIFFLAGS replaces the whole set.
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) Fail("cannot bring the loopback up");
  close(control);
}

void Rewrite(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::trunc);
  file << contents;
  // Flushing here brings out a write error that the destructor would swallow; a failed open ends
  // up here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace test

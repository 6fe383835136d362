// For a forked child: a name service of its own, so that a test can make a name resolve as a user's
// machine would (a standard Debian /etc/hosts lists ::1 for localhost before 127.0.0.1) without
// touching the machine's files. Each needs root, as the tests run.
#pragma once

#include <string>

namespace test {

// From now on, this process reads `hosts` as /etc/hosts (and `resolv`, when given, as
// /etc/resolv.conf), in a mount namespace of its own. Writing to the file later changes what it reads.
void UsePrivateNames(const std::string& hosts, const std::string& resolv = "");

// From now on, this process is in a network namespace of its own whose loopback is up: nothing
// else listens there.
void UsePrivateNetwork();

// Replaces the contents of `path` in place (a bind-mounted file keeps its inode).
void Rewrite(const std::string& path, const std::string& contents);

}  // namespace test

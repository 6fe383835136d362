# Sourced by the install scripts: apt_install PACKAGE... installs Debian packages as root (through
# sudo when run as a user), without their recommends, and lets apt list every package it adds.
# A fresh system's package lists are empty: they are fetched when a package has no candidate.

has_candidate() {
  local candidate
  candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}

apt_install() {
  local sudo="" package
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || {
      echo "$(basename "$0"): $* must be installed as root: run this as root, or install sudo first" >&2
      exit 1
    }
    sudo="sudo"
  fi
  echo "$(basename "$0"): installing $* (and what they depend on) with apt-get"
  for package in "$@"; do
    if ! has_candidate "$package"; then
      echo "$(basename "$0"): $package has no installation candidate yet: apt-get update first"
      $sudo apt-get update -q
      break
    fi
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@"
}

#!/usr/bin/env bash
# Installs everything the project needs to build and test on Debian 12.
# Run it as root, or as a user who may use sudo: it elevates itself only
# when it is not root (a fresh machine's root often has no sudo at all).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup-debian.sh: run it as root (sudo is not installed)" >&2
    exit 1
  fi
  exec sudo -- "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential g++ cmake pkg-config git ca-certificates \
  clang libclang-rt-14-dev \
  googletest libgtest-dev libgmock-dev \
  libsgutils2-dev sg3-utils \
  umockdev libumockdev-dev libumockdev0 \
  libfaketime faketime \
  nlohmann-json3-dev \
  python3 unzip zip \
  locales nettle-dev

#!/usr/bin/env bash
# Installs everything the project needs to build and test on Debian 12.
# Run as root (or through sudo).
set -euo pipefail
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
  locales

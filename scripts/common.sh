# Shared by the scripts: where the project is, and how CMake finds Homebrew's Qt on macOS.
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cmake_extra=()
if [[ "$(uname -s)" == Darwin ]]; then
  cmake_extra+=("-DCMAKE_PREFIX_PATH=$(brew --prefix qt)")
fi
jobs=$( (nproc || sysctl -n hw.ncpu) 2>/dev/null || echo 2)

# Cross-compiles for Linux on 64-bit ARM with Debian's g++-aarch64-linux-gnu. Libraries come
# from the prefix that scripts/build-deps.sh linux-arm64 fills from Debian's :arm64 packages;
# nothing of the build machine's own libraries or headers is looked up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ARM64_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARM64_TRIPLE}-g++)
set(CMAKE_AR ${ARM64_TRIPLE}-gcc-ar)
set(CMAKE_RANLIB ${ARM64_TRIPLE}-gcc-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run the programs built here under user-mode emulation.
find_program(MIRELO_QEMU_AARCH64 qemu-aarch64-static)
if(MIRELO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MIRELO_QEMU_AARCH64})
endif()

# 64-bit RISC-V Linux programs from Debian's cross compiler (g++-riscv64-linux-gnu),
# a processor for which shiftmask has no instruction form of its tests: they
# build as plain C++. qemu-riscv64 runs them on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)
set(CMAKE_OBJDUMP riscv64-linux-gnu-objdump)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L /usr/riscv64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

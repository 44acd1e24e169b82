// The two compared operations, in the form this target's compiler keeps:
//   SHIFTMASK_DOUBLE_SHIFT(x, n)  x = (x >> n) << n
//   SHIFTMASK_MASK(x, m)          x = x & m
// on a 32-bit signed x, with n and m constants.
//
// On x86 and AArch64 they are the instructions themselves, on one register:
// sar/shl against and, asr/lsl against and. A compiler can neither fold the
// two shifts into one AND nor put x back in memory between them, so the two
// tests' loops differ in the operation alone, which tests/machine_code.py
// proves in the built programs (SHIFTMASK_LOOPS_PROVED).
//
// Elsewhere they are plain C++, and nothing proves the loops equal. The shift
// is two statements: GCC folds (x >> n) << n into one AND even at -O0, and
// Clang's code generator does so for 64-bit RISC-V, (x >> n) * 2^n included;
// two statements keep two shifts at -O0, at the price of one more store and
// load of x than the mask.
//
// Macros, not functions: at -O0 even an inline function is a call in the loop.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SHIFTMASK_LOOPS_PROVED 1
#define SHIFTMASK_DOUBLE_SHIFT(x, n) asm volatile("sarl %1, %0\n\tshll %1, %0" : "+r"(x) : "i"(n))
#define SHIFTMASK_MASK(x, m) asm volatile("andl %1, %0" : "+r"(x) : "i"(m))

#elif defined(__GNUC__) && defined(__aarch64__)
#define SHIFTMASK_LOOPS_PROVED 1
#define SHIFTMASK_DOUBLE_SHIFT(x, n) \
  asm volatile("asr %w0, %w0, %1\n\tlsl %w0, %w0, %1" : "+r"(x) : "i"(n))
#define SHIFTMASK_MASK(x, m) asm volatile("and %w0, %w0, %1" : "+r"(x) : "i"(m))

#else
#define SHIFTMASK_LOOPS_PROVED 0
#define SHIFTMASK_DOUBLE_SHIFT(x, n) ((x) >>= (n), (x) <<= (n))
#define SHIFTMASK_MASK(x, m) ((x) &= (m))
#endif

// The benchmark's own routine at sizes that run in a blink, for tests that
// need the whole program: its output, its pause and its exit status.
#include "shiftmask.h"

int main() { return shiftmask::run<1000, 10>(); }

// The benchmark as shipped: 100,000 passes over 100,000 integers for each test.
// Arguments are not read.
#include "shiftmask.h"

int main() { return shiftmask::run<100000, 100000>(); }

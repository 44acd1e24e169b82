#include <csignal>

#include "report/words.h"

namespace shiftmask {

// The console events the stop signals stand for (see system/platform.h).
const char* signal_name(int signo) {
  switch (signo) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    case SIGTERM:
      return "the console's closing, a logoff or a shutdown";
    default:
      return "a signal";
  }
}

}  // namespace shiftmask

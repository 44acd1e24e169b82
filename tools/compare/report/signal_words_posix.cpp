/*
 * Turns a signal number into a static string for messages; unlisted numbers give a general phrase.
 */
#include <csignal>

#include "report/words.h"

namespace shiftmask {

const char* signal_name(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace shiftmask

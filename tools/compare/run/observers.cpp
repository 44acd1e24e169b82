/*
 * Passes each event of a series on to the observers in all_, one after another in list order; the
 * pointers are used as they are, so they must stay valid while events arrive.
 */
#include "run/observers.h"

namespace shiftmask {

void Observers::starting(const Upcoming& next) {
  for (Observer* o : all_) o->starting(next);
}

void Observers::counted(const Setting& setting, const Run& run) {
  for (Observer* o : all_) o->counted(setting, run);
}

void Observers::failed(const Failure& f) {
  for (Observer* o : all_) o->failed(f);
}

void Observers::left_running(const LeftRunning& l) {
  for (Observer* o : all_) o->left_running(l);
}

void Observers::csv_failed(const CsvWriteFailed& c) {
  for (Observer* o : all_) o->csv_failed(c);
}

void Observers::ended() {
  for (Observer* o : all_) o->ended();
}

}  // namespace shiftmask

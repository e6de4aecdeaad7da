#include <malloc.h>

#include "service/daemon.h"
#include "service/startup.h"

// The runner has been ended on every way out of serviceMain.
int main(int argc, char** argv) {
  // Each of up to 128 session threads would otherwise get a malloc arena of
  // its own (up to eight per core), and each arena keeps the peak of the
  // requests parsed in it: 128 connections sending large requests then
  // held several times the value budget (session.h). Two arenas are plenty
  // for one operation at a time.
  mallopt(M_ARENA_MAX, 2);
  endProcess(serviceMain(argc, argv));
}

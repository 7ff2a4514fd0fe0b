#pragma once
#include <unistd.h>

#include <fstream>

// The resident memory of this process now, in KiB.
inline long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

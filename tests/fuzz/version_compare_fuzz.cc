// libFuzzer target: version_compare on two arbitrary texts.
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quarvel_fuzz::init_checks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = quarvel_fuzz::check_version_compare(data, size);
  if (!problem.empty()) {
    // Standard output: CI runs with standard error closed (-close_fd_mask=2)
    // to keep the library's own messages out of the log.
    printf("check_version_compare: %s\n", problem.c_str());
    fflush(stdout);
    abort();
  }
  return 0;
}

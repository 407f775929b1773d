// Prints the digest that digest_file gives for a file, like md5sum does,
// so that the two can be timed side by side.
//
//   digest_file_tool [--gzip] FILE
#include <stdio.h>
#include <string.h>

#include "quarvel/quarvel.h"

int main(int argc, char **argv) {
  int use_gzip = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--gzip") == 0) {
    use_gzip = 1;
    ++arg;
  }
  if (arg + 1 != argc) {
    fprintf(stderr, "usage: digest_file_tool [--gzip] FILE\n");
    return 2;
  }
  char out[33];
  if (digest_file(argv[arg], out, use_gzip) != 0) return 1;
  printf("%s  %s\n", out, argv[arg]);
  return 0;
}

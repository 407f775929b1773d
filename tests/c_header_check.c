/* The public header must compile as C, with every warning an error. */
#include "quarvel/quarvel.h"

int quarvel_c_header_check(void) {
  product_details details;
  md5_context ctx;
  details.name[0] = '\0';
  md5_init(&ctx);
  return (int)sizeof details + ctx.fill + ENTRY_FIFO + PHASE_POST_UNINSTALL;
}

// Placeholder entry; the command line lands with the uninstaller's commands.
#include <stdio.h>

int main() {
  printf("%d.%d.%d\n", 1, 5, 8);
  return 0;
}

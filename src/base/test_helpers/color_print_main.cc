// Prints one line through each console printer, for tests that run it on a
// pipe and on a pseudo-terminal.
#include "base/color_print.h"

int main() {
  namespace cp = qv::base::colorprint;
  cp::Infof("info %d\n", 1);
  cp::Warnf("warn %s\n", "two");
  cp::Errorf("error %d\n", 3);
  cp::Printf("plain %d\n", 4);
  cp::Println("line", 5, true);
  return 0;
}

// davok: runs a Lua app on the e-ink reader's display server.  No command
// line is read; the scripts come from a fixed directory.
#include "main_loop.h"
#include "startup.h"

int main() {
    if (!choose_root_directory()) return 1;
    if (!start_up()) return 1;
    return run_main_loop();
}

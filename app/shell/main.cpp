// Program entry.
#include <signal.h>

#include "app/shell/zintra_entry.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) then fails a write the way a full disk
    // does, so the writer reports it and removes its temporary file instead
    // of the process being killed halfway through.
    signal(SIGXFSZ, SIG_IGN);
    return zintra_main(argc, argv);
}

// Program entry.
#include <signal.h>

#include "app/shell/zintra_entry.h"
#include "synth/types/tembra_builtin.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) then fails a write the way a full disk
    // does, so the writer reports it and removes its temporary file instead
    // of the process being killed halfway through.
    signal(SIGXFSZ, SIG_IGN);
    tembra_types_install();
    return zintra_main(argc, argv);
}

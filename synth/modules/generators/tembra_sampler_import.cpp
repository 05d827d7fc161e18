// The Sampler's side of the song import: an instrument handed over as an
// XI memory file becomes the module's whole instrument.
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra_xm.h"

namespace {

int import_instrument(int fd, int slot, tembra_net* net) {
    return sampler_load("zintra_instr.xi", fd, slot, net, -1, 0);
}

}  // namespace

void sampler_register_import() { zintra_set_instrument_loader(import_instrument); }

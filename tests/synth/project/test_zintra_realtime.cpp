// The song render as the sound thread runs it: from the first block on the
// engine allocates nothing (the C heap included), logs nothing, never waits
// on a lock, starts no thread and opens no file while patterns play, notes
// come from the keyboard ring and the song loops.
#include <gtest/gtest.h>

#include "engine/runtime/trealtime.h"
#include "fixture.h"
#include "support/realtime_expect.h"

namespace proj {
namespace {

TEST_F(Engine, SteadySongRenderAllocatesLogsAndWaitsForNothing) {
    rec().log.reserve(1 << 20);  // the recorder's own log is not the engine's
    int p = pattern(16, 4, 0);
    for (int line = 0; line < 16; line++)
        for (int t = 0; t < 4; t++) put(p, line, t, note(40 + line + t, 0x60));
    play();
    std::vector<int16_t> out(2 * 882);
    auto block = [&] { render(882, 882, out.data()); };

    trealtime_reset_counts();
    for (int i = 0; i < 300; i++) {
        if (i % 20 == 5) {  // a key pressed and released on the interface side
            zintra_kbd_event k{};
            k.note = uint32_t(60 + i % 12);
            k.velocity = 100;
            k.module = uint16_t(module);
            zintra_put_kbd_event(&k, e);
        }
        trealtime_mark(true);
        block();
        trealtime_mark(false);
    }
    testsupport::expect_realtime_clean(trealtime_get_counts());
    EXPECT_FALSE(heard_cmd(TEMBRA_CMD_NOTE_ON).empty());
}

}  // namespace
}  // namespace proj

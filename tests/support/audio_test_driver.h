// The scripted audio device of the tests: a device driven by the test,
// with a scripted device list, failures on request, and output buffers
// taken and input buffers filled only when the test says.  Put it in the
// driver table with plat_audio_set_drivers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio.h"

extern const plat_driver plat_audio_test_driver;

enum plat_audio_test_op {
    PLAT_AUDIO_TEST_OPEN = 0,
    PLAT_AUDIO_TEST_PREPARE = 1,
    PLAT_AUDIO_TEST_QUEUE = 2,
    PLAT_AUDIO_TEST_START = 3,
    PLAT_AUDIO_TEST_OPS = 4,
    PLAT_AUDIO_TEST_CLOSE = 4,  // for plat_audio_test_hold only
};

// Back to no devices, no failures, nothing open.
void plat_audio_test_reset();
// The device list of a direction; count -1 makes listing fail.
void plat_audio_test_set_devices(int input, std::vector<plat_audio_caps> devices, int count_override = 0);
// Makes the n-th call (0 = the next) of an operation of a direction fail
// with `code`; later calls succeed.  -1 for n fails every call.
void plat_audio_test_fail(int input, plat_audio_test_op op, int code, int n = 0);
// The device index opened in a direction, -1 when closed.
int plat_audio_test_opened(int input);
// The format of the open stream of a direction.
plat_audio_format plat_audio_test_format(int input);
// Output: waits up to timeout_ms for a queued buffer, appends its bytes to
// *played (when given) and hands it back.  0, or -1 on time-out.
int plat_audio_test_play(std::vector<uint8_t>* played, int timeout_ms);
// Input: waits up to timeout_ms for a queued buffer, copies `bytes` of
// recorded data into it (at most its size) and hands it back.  0 or -1.
int plat_audio_test_record(const void* data, uint32_t bytes, int timeout_ms);
// Number of buffers queued and not yet handed back in a direction.
int plat_audio_test_queued(int input);
// What `state` answers for the streams of a direction from now on
// (plat_audio_state); back to running at the next reset.
void plat_audio_test_set_state(int input, int state);
// Adds underruns to the open stream of a direction.  An output whose grow
// was asked for the next underrun (grow_at_underrun) grows with them.
void plat_audio_test_underrun(int input, uint32_t count);
// The server holds what it is asked rounded up to a multiple of `frames`
// (a real server keeps its own figure).
void plat_audio_test_server_rounds_to(int frames);
// Whether the output's set_latency is taken (off after a reset: the
// owner then opens the device again to grow it), and the latencies it was
// asked since the reset.  While it is, an output opens with a latency of
// PLAT_AUDIO_TEST_SERVER_FRAMES (a sound server's buffer).
constexpr int PLAT_AUDIO_TEST_SERVER_FRAMES = 1024;
void plat_audio_test_latency_settable(bool on);
std::vector<int> plat_audio_test_latencies();
// The grows made at underruns: what the server holds then, and what of
// the growth the blocks were to give (the rest silence).
std::vector<std::pair<int, int>> plat_audio_test_grows();
// While held, open (PLAT_AUDIO_TEST_OPEN) or close (PLAT_AUDIO_TEST_CLOSE)
// waits inside the driver, as on a sound server that does not answer.
void plat_audio_test_hold(plat_audio_test_op op, bool hold);
// Calls of open or close waiting in a hold now.
int plat_audio_test_held(plat_audio_test_op op);

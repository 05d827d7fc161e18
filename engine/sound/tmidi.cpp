// The MIDI back end of this platform: stubs that open nothing.
#include "engine/sound/tmidi.h"

// Lets callers run without MIDI: opening a client only stores its arguments in the record (a null
// client is skipped) and succeeds, closing succeeds too, and port, device, send and receive calls
// answer -1.
int tmidi_client_open(tmidi_client* client, window_manager* wm, tolvan_sound* sound, const char* name, uint32_t flags) {
    if (client) *client = tmidi_client{wm, sound, name, flags};
    return 0;
}

int tmidi_client_close(tmidi_client*) { return 0; }
int tmidi_open_port(tmidi_client*, const char*, const char*, int) { return -1; }
int tmidi_close_port(tmidi_client*, int) { return -1; }
int tmidi_get_devices(tmidi_client*, int, char***) { return -1; }
int tmidi_send(tmidi_client*, int, const uint8_t*, uint32_t) { return -1; }
int tmidi_receive(tmidi_client*, int, uint8_t*, uint32_t) { return -1; }

// MIDI client and ports.  This platform has no MIDI back end: the client
// opens and closes without doing anything and no port can be opened, so the
// module network and the preference pages run without MIDI devices (their
// MIDI-in bindings and MIDI-out settings are kept all the same).
#pragma once

#include <cstdint>

struct tolvan_sound;
struct window_manager;

struct tmidi_client {
    window_manager* wm;
    tolvan_sound* sound;
    const char* name;  // the client name the host gave ("Zintra")
    uint32_t flags;
};

// 0; the record keeps its arguments, nothing is opened.
int tmidi_client_open(tmidi_client* client, window_manager* wm, tolvan_sound* sound, const char* name, uint32_t flags);
// 0; nothing to close.
int tmidi_client_close(tmidi_client* client);
// direction: 1 in, 2 out.  -1: no port.
int tmidi_open_port(tmidi_client* client, const char* port_name, const char* device_name, int direction);
int tmidi_close_port(tmidi_client* client, int port);
// -1: there are no devices, events or ports to send to.
int tmidi_get_devices(tmidi_client* client, int direction, char*** names);
int tmidi_send(tmidi_client* client, int port, const uint8_t* data, uint32_t size);
int tmidi_receive(tmidi_client* client, int port, uint8_t* data, uint32_t size);

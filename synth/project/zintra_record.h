// Recording of played notes and controller moves into new patterns.
//
// Writers inside the render (the sequencer and the module types that
// record) append records to the engine's record ring; the record thread
// moves the ring's bytes into "3:/zintra_rec_data" (the private per-user
// temporary folder); the stop reads the file back and adds one pattern per
// used stream as one undo action (inject patterns).
//
// A file that could not be made or written whole (a full disk) cuts the
// take: the thread writes nothing more but still empties the ring; the stop
// keeps the whole records the file holds, ends the notes still sounding at
// the cut, and counts the cut in the recorder's cut_news for the user
// interface.
//
// A record: time delta (varint, in 1/32 lines), kind byte (stream x 8 +
// kind), payload:
//   0 note on      note byte (0..127), velocity byte (0..128), varint module,
//                  varint track
//   1 note off     varint track
//   2 pitch on     varint pitch (256 per semitone, 30720 = lowest note),
//                  velocity byte, varint module, varint track
//   3 pitch slide  as 2
//   4 controller   varint controller (0-based), varint value (0..32768),
//                  varint module
// Varints hold 7 bits a byte, lowest first, bit 7 set in all but the last.
#pragma once

#include <atomic>
#include <cstdint>

#include "synth/project/zintra.h"

enum zintra_rec_kind : uint8_t {
    ZINTRA_REC_NOTE_ON = 0,
    ZINTRA_REC_NOTE_OFF = 1,
    ZINTRA_REC_PITCH_ON = 2,
    ZINTRA_REC_PITCH_SLIDE = 3,
    ZINTRA_REC_CTL = 4,
};

enum zintra_rec_stream_id : int {
    ZINTRA_REC_KEYS = 0,
    ZINTRA_REC_THEREMIN = 1,
    ZINTRA_REC_CTLS = 2,
    ZINTRA_REC_SOUND2CTL = 3,
    ZINTRA_REC_CTL2NOTE = 4,
    ZINTRA_REC_PITCH_DETECTOR = 5,
};

constexpr uint32_t ZINTRA_REC_RING = 16384;
constexpr uint32_t ZINTRA_REC_MAX_WAITING = 16367;  // room for the longest record (17 bytes)
constexpr const char* ZINTRA_REC_FILE = "3:/zintra_rec_data";

const char* zintra_rec_stream_name(int stream);

// Told of every start and stop call (a take running or not), so that a
// user interface can queue the redraw of its transport; the application
// installs it at start.  Null: nothing.
using zintra_record_notify_fn = void (*)(zintra_engine* e);
extern std::atomic<zintra_record_notify_fn> zintra_record_notify_hook;

// Main thread.
void zintra_record_start(zintra_engine* e);
// zintra_record_stop (discard, engine) is declared in zintra.h.
int zintra_record_thread(void* engine);

// Sound thread, inside the render of the recording engine.  A writer
// checks the room once, then writes header, kind byte and payload.
int zintra_rec_has_room(zintra_engine* e);
// flags bit 0: the time is the engine's current line and tick.
void zintra_rec_write_header(int stream, int32_t time, uint32_t flags, zintra_engine* e);
void zintra_rec_write_byte(uint8_t byte, zintra_engine* e);
void zintra_rec_write_varint(uint32_t value, zintra_engine* e);
// Raises a stream's track count to cover `tracks` columns.
void zintra_rec_use_tracks(int stream, int tracks, zintra_engine* e);

// Reads a take's records from a descriptor and adds its patterns as one
// undo action: steps of the stop after the thread has ended.  Records end
// at the first one the file does not hold whole.  A take whose file failed
// (rec.write_failed) is cut there and told (rec.cut_news).  Returns the
// number of patterns made.
int zintra_record_take(int fd, zintra_engine* e);

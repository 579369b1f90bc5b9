/* The real-time playback engine: the frame ring shared by the disk side and
 * the device callbacks, the outputs that render it onto devices, loopback
 * capture, the host clock and the stop flag.
 *
 * Constructors return null on failure and leave why in their out-parameter:
 * a negative errno value (-EINVAL for arguments the engine refuses, else the
 * audio platform's), or for an output the platform's refusal. Frames are
 * 64-bit signed numbers counted from the ring's frame 0; host times are
 * CLOCK_MONOTONIC nanoseconds, 0 = none. */
#pragma once

#include "engine/platform/audio_status.h"
#include "engine/platform/output_cycle.h"
#include "engine/platform/show_audio_types.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ShowRing ShowRing;
typedef struct ShowOutput ShowOutput;
typedef struct ShowCapture ShowCapture;

/* Counters and clock figures of one output. The first five grow only. */
typedef struct ShowOutputStats {
    uint64_t callbacks;            /* render calls, every call counted */
    uint64_t signalFrames;         /* owned frames emitted with a non-zero sample */
    uint64_t missingFrames;        /* underruns inside the timeline and frames dropped for a bad route */
    uint64_t malformedBuffers;     /* calls whose buffer list or time stamp was unusable */
    uint64_t resyncs;              /* jumps back to the host-derived position */
    int64_t nextFrame;             /* frame the next buffer starts with */
    int64_t clockErrorFrames;      /* chosen start frame minus host-derived frame */
    int64_t peakClockErrorFrames;  /* largest absolute clock error */
    uint64_t firstHostTime;        /* host time of the first buffer on the timeline; 0 = not started */
    uint64_t lastHostTime;         /* host time of the latest positioned buffer */
    uint64_t serverDropouts;       /* frames the audio server skipped or delivered late for this output */
} ShowOutputStats;

/* ---- Ring ---------------------------------------------------------------- */

/* Null when channels is outside 1...258, sampleRate < 1, capacity < 1,
 * totalFrames < 1 or memory is short. Created unarmed, switch word 0. */
ShowRing* show_ring_new(int32_t channels, int32_t sampleRate, int32_t capacity, int64_t totalFrames);
void show_ring_free(ShowRing* ring);

/* Stores `count` interleaved frames starting at frame `first`. One writer. */
void show_ring_write(ShowRing* ring, int64_t first, int32_t count, const float* samples);
/* The same for the leg tagged `tag` (0: the leg before any jump). */
void show_ring_write_leg(ShowRing* ring, int64_t first, int32_t count, const float* samples, int32_t tag);

/* Ring frame 0 is presented at `hostTime`. */
void show_ring_arm(ShowRing* ring, uint64_t hostTime);
/* From `frame` on, output `target` is audible; frame -1 leaves the choice to
 * the first rendering output 0. */
void show_ring_set_switch(ShowRing* ring, int32_t target, int64_t frame);
/* From `frame` on every output plays the leg tagged `tag` (frames written
 * for it by show_ring_write_leg); frames before it keep the tag before it.
 * With `fades`, the 5 ms of frames before `frame` fade out on every output. */
void show_ring_set_jump(ShowRing* ring, int64_t frame, int32_t tag, bool fades);
/* Frames at or after `totalFrames` are never played. */
void show_ring_set_total_frames(ShowRing* ring, int64_t totalFrames);
/* The frames a fading jump takes to fade out: 5 ms at the ring's rate. */
int32_t show_ring_fade_frames(const ShowRing* ring);
/* Moves every position forward by `frames` (the anchor moves back). */
void show_ring_shift(ShowRing* ring, int64_t frames);

/* The ring frame presented now / at `hostTime`; -1 when not armed. */
int64_t show_ring_position(const ShowRing* ring);
int64_t show_ring_position_at(const ShowRing* ring, uint64_t hostTime);

uint64_t show_ring_anchor(const ShowRing* ring);
int64_t show_ring_switch_word(const ShowRing* ring);
int64_t show_ring_jump_word(const ShowRing* ring);
int32_t show_ring_channels(const ShowRing* ring);
int32_t show_ring_sample_rate(const ShowRing* ring);
int32_t show_ring_capacity(const ShowRing* ring);
int64_t show_ring_total_frames(const ShowRing* ring);

/* ---- Outputs ------------------------------------------------------------- */

/* Opens output `outputIndex` (0 = A, 1 = B) of `ring` on `device` with
 * `channels` device channels; routes[k] selects the ring lane of device
 * channel k (0 silence, r >= 1 lane r - 1, -2/-1 the last two lanes).
 * `direct` asks for the device's own stream. Callbacks start at once. */
ShowOutput* show_output_open(ShowRing* ring, uint32_t device, int32_t outputIndex,
                             const int32_t* routes, int32_t channels, bool direct,
                             lumetra::AudioStatus* status, float gain);
/* The same, asking the stream for `cycle` (see lumetra::OutputCycle). */
ShowOutput* show_output_open_cycle(ShowRing* ring, uint32_t device, int32_t outputIndex,
                                   const int32_t* routes, int32_t channels, bool direct,
                                   lumetra::OutputCycle cycle, lumetra::AudioStatus* status, float gain);
/* Stops the stream (no callback runs after it returns) and frees the output. */
void show_output_close(ShowOutput* output);
ShowOutputStats show_output_stats(const ShowOutput* output);
/* True once the platform dropped the output's stream for good (its device
 * went away): it will never call back again. Null is not gone. */
bool show_output_gone(const ShowOutput* output);
/* Writes the largest magnitude handed to each device channel since the last
 * call into peaks[0 ... channels - 1] (at most `capacity`), and starts
 * anew; returns how many it wrote. */
int32_t show_output_take_peaks(ShowOutput* output, float* peaks, int32_t capacity);

/* The render callback: fills `buffers` for the buffer presented at
 * `time->hostTime`. `expectedFrames` 0 = not known.
 * Real-time thread: no allocation, no lock, no system call. */
void show_output_render(ShowOutput* output, const ShowTimeStamp* time, uint32_t expectedFrames,
                        ShowAudioBufferList* buffers);

/* ---- Loopback capture ---------------------------------------------------- */

/* Records the first `channels` (1 or 2) input channels of `device` at
 * `sampleRate`, up to `frames` frames (at most 30 s); `status` gets 0 or a
 * negative errno value. */
ShowCapture* show_capture_open(uint32_t device, int32_t channels, int32_t sampleRate, int32_t frames,
                               int32_t* status);
/* Stops recording; the recording stays readable. */
void show_capture_stop(ShowCapture* capture);
void show_capture_free(ShowCapture* capture);
/* The recording: show_capture_frames() frames of interleaved floats. */
const float* show_capture_buffer(const ShowCapture* capture);
uint64_t show_capture_first_host(const ShowCapture* capture);
int32_t show_capture_frames(const ShowCapture* capture);
int32_t show_capture_errors(const ShowCapture* capture);

/* The capture callback: `frames` frames of `channels` interleaved floats,
 * the first captured at `time->hostTime`.
 * Real-time thread: no allocation, no lock, no system call. */
void show_capture_input(ShowCapture* capture, const ShowTimeStamp* time, const float* samples,
                        uint32_t frames, uint32_t channels);

/* ---- Host clock ---------------------------------------------------------- */

uint64_t show_host_time(void);
uint64_t show_host_plus_seconds(uint64_t hostTime, double seconds);

/* ---- Stop flag ----------------------------------------------------------- */

/* SIGINT and SIGTERM raise the process-wide stop flag; nothing lowers it. */
void show_stop_on_signals(void);
bool show_stop_requested(void);

/* ---- Pair sockets -------------------------------------------------------- */

struct sockaddr_in;

/* Turns on kernel receive stamps for the datagram socket `fd`; true on success. */
bool show_socket_stamp(int32_t fd);
/* Receives one datagram of at most `capacity` bytes into `buffer` without
 * waiting, with its IPv4 source in `from` (may be null). Returns its length,
 * or -1 when nothing is waiting or the receive fails. `stamp` gets the host
 * time at which the kernel received it, 0 when no stamp came. */
int64_t show_recv_stamped(int32_t fd, void* buffer, int64_t capacity, struct sockaddr_in* from, uint64_t* stamp);
/* The same; `kernelDrops` (may be null) gets the socket's running count of
 * datagrams the kernel dropped for want of room, when the socket reports it
 * (SO_RXQ_OVFL), and is left alone otherwise. */
int64_t show_recv_stamped_counted(int32_t fd, void* buffer, int64_t capacity, struct sockaddr_in* from,
                                  uint64_t* stamp, uint32_t* kernelDrops);

/* One datagram of a batched receive: the caller's buffer of `capacity`
 * bytes and source; the receive fills in the rest. */
typedef struct ShowPairDatagram {
    uint8_t* bytes;
    uint32_t capacity;
    uint32_t length;          /* bytes received (at most capacity) */
    bool truncated;           /* the datagram was longer than capacity */
    struct sockaddr_in* from; /* its IPv4 source (may be null) */
    uint64_t stamp;           /* host time the kernel received it, 0 = none */
} ShowPairDatagram;
/* Receives up to `count` waiting datagrams in one call without waiting.
 * Returns how many, 0 when none is waiting, -1 when the receive fails.
 * `kernelDrops` as for show_recv_stamped_counted. */
int32_t show_recv_stamped_batch(int32_t fd, ShowPairDatagram* datagrams, uint32_t count, uint32_t* kernelDrops);

#ifdef __cplusplus
}
#endif

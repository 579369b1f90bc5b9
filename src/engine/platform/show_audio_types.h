/* Plain C records that pass between the audio platform layer and the
 * real-time engine: one device buffer list and one time stamp per callback. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One buffer of a device callback. `channels` samples per frame, interleaved
 * inside the buffer; a device that is not interleaved hands one buffer per
 * channel. `data` may be null (a buffer without data is skipped). */
typedef struct ShowAudioBuffer {
    uint32_t channels;
    uint32_t bytes;
    void* data;
} ShowAudioBuffer;

typedef struct ShowAudioBufferList {
    uint32_t count;
    ShowAudioBuffer* buffers;
} ShowAudioBufferList;

/* `hostTime` is CLOCK_MONOTONIC nanoseconds at which the buffer's first frame
 * is presented (output) or was captured (input); it is only meaningful when
 * SHOW_TIME_HOST_VALID is set in `flags`. */
enum { SHOW_TIME_HOST_VALID = 1u };

typedef struct ShowTimeStamp {
    uint64_t hostTime;
    uint32_t flags;
} ShowTimeStamp;

#ifdef __cplusplus
}
#endif

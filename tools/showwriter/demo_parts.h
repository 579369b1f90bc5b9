#pragma once

#include "tools/showwriter/rendered_audio.h"
#include "tools/showwriter/song_music.h"

#include <cstdint>

namespace lumetra::showwriter {

// The synthesised parts of a demo song, each `frames` long and peaking below 0.9.

// Stereo kit: kick, snare, hi-hats and crashes.
[[nodiscard]] RenderedAudio renderDrums(const SongMusic& music, int64_t sampleRate, int64_t frames);
// Mono plucked bass following the chord roots.
[[nodiscard]] RenderedAudio renderBass(const SongMusic& music, int64_t sampleRate, int64_t frames);
// Stereo electric-piano chords.
[[nodiscard]] RenderedAudio renderKeys(const SongMusic& music, int64_t sampleRate, int64_t frames);
// Mono guide track: a spoken-like count-in and beeps on each section's first bar.
[[nodiscard]] RenderedAudio renderGuide(const SongMusic& music, int64_t sampleRate, int64_t frames);
// Mono click on every beat, accented on the downbeat.
[[nodiscard]] RenderedAudio renderClick(const SongMusic& music, int64_t sampleRate, int64_t frames);

} // namespace lumetra::showwriter

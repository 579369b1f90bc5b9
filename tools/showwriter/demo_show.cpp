#include "tools/showwriter/demo_show.h"

#include "tools/showwriter/demo_instrument.h"
#include "tools/showwriter/show_manifest.h"

#include <cmath>

namespace lumetra::showwriter {

namespace {

constexpr int64_t demoSampleRate = 48000;

struct DemoSong {
    const char* id;
    const char* title;
    const char* folder;
    int bars;
    double overlapSeconds;
    SongMusic music;
};

std::vector<DemoSong> demoSongs() {
    // Each song is a whole number of bars lasting exactly 20 s.
    return {
        {"overture", "開場 Overture", "01-overture", 8, 0.0,
         SongMusic{.tempoBPM = 96,
                   .tonic = 38, // D minor: Dm Bb F C
                   .progression = {{0, true}, {8, false}, {3, false}, {10, false}},
                   .feel = DrumFeel::halfTime,
                   .sections = {{1, 1}, {5, 2}},
                   .seed = 1}},
        {"night-drive", "夜行 Night Drive", "02-night-drive", 10, 0.0,
         SongMusic{.tempoBPM = 120,
                   .tonic = 33, // A minor: Am Em F G
                   .progression = {{0, true}, {7, true}, {8, false}, {10, false}},
                   .feel = DrumFeel::backbeat,
                   .sections = {{1, 1}, {5, 2}},
                   .seed = 2}},
        // Starts during the last, ringing bar of Night Drive.
        {"finale", "終曲 Finale", "03-finale", 12, 2.0,
         SongMusic{.tempoBPM = 144,
                   .tonic = 43, // G major: G D Em C
                   .progression = {{0, false}, {7, false}, {9, true}, {5, false}},
                   .feel = DrumFeel::fourOnTheFloor,
                   .sections = {{1, 1}, {5, 2}, {9, 3}},
                   .seed = 3}},
    };
}

StemSpec demoStem(const char* role, DemoInstrument instrument, const SongMusic& music, int64_t frames) {
    return StemSpec{.role = role,
                    .channels = demoInstrumentChannels(instrument),
                    .format = SampleFormat::int24,
                    .signal = demoInstrumentSignal(instrument, music, demoSampleRate, frames)};
}

} // namespace

ShowSpec demoShow() {
    ShowSpec show{.title = "Lumetra 示範演出 Demo Show", .sampleRate = demoSampleRate, .timecodeFPS = 30};
    for (const DemoSong& plan : demoSongs()) {
        const double seconds = plan.bars * plan.music.beatsPerBar * 60.0 / plan.music.tempoBPM;
        const auto frames = std::llround(seconds * demoSampleRate);
        SongSpec song{.id = plan.id,
                      .title = plan.title,
                      .folder = plan.folder,
                      .frames = frames,
                      .overlapFrames = std::llround(plan.overlapSeconds * demoSampleRate),
                      .tempoBPM = plan.music.tempoBPM,
                      .beatsPerBar = plan.music.beatsPerBar};
        song.stems = {demoStem("drums", DemoInstrument::drums, plan.music, frames),
                      demoStem("bass", DemoInstrument::bass, plan.music, frames),
                      demoStem("keys", DemoInstrument::keys, plan.music, frames),
                      demoStem("guide", DemoInstrument::guide, plan.music, frames)};
        song.click = demoStem("click", DemoInstrument::click, plan.music, frames);
        show.songs.push_back(std::move(song));
    }
    // Broadcast Wave time references: each file says where its song starts
    // in the show. The timecode runs with the show from 01:00:00:00.
    const std::vector<SongPlacement> placements = placeSongs(show.songs);
    for (size_t i = 0; i < show.songs.size(); ++i) {
        show.songs[i].timecodeStartFrame = 3600 * demoSampleRate + placements[i].startFrame;
        const auto start = static_cast<uint64_t>(placements[i].startFrame);
        for (StemSpec& stem : show.songs[i].stems) {
            stem.bextTimeReference = start;
        }
        show.songs[i].click.bextTimeReference = start;
    }
    show.patch = {{"drums", "FOH", {1, 2}}, {"bass", "FOH", {3}},  {"keys", "FOH", {4, 5}},
                  {"click", "IEM", {6}},    {"guide", "IEM", {7}}, {"ltc", "CONTROL", {8}}};
    return show;
}

} // namespace lumetra::showwriter

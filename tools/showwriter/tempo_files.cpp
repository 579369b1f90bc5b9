/*
 * Encodes one constant tempo and time signature in two forms, a MIDI file and a JSON tempo map.
 * Both go through the same range check first, so they accept the same values. The MIDI form rounds
 * the tempo to whole microseconds per quarter, while the JSON form keeps the BPM as given.
 */
#include "tools/showwriter/tempo_files.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "tools/showwriter/byte_order.h"

#include <cmath>

namespace lumetra::showwriter {

namespace {

constexpr uint16_t ticksPerQuarter = 480;

void checkTempo(double tempoBPM, int beatsPerBar) {
    // The lower tempo bound keeps the MIDI value within its three bytes: 4 BPM is 15000000
    // microseconds per quarter, below the limit of 16777215.
    require(tempoBPM >= 4.0 && tempoBPM <= 1000.0 && beatsPerBar >= 1 && beatsPerBar <= 32,
            uiText("速度或拍號超出範圍。", "The tempo or time signature is out of range."));
}

} // namespace

std::vector<uint8_t> tempoMidiBytes(double tempoBPM, int beatsPerBar) {
    checkTempo(tempoBPM, beatsPerBar);
    const auto microsecondsPerQuarter = static_cast<uint32_t>(std::lround(60'000'000.0 / tempoBPM));

    std::vector<uint8_t> track;
    // Delta 0, time signature beatsPerBar/4, 24 MIDI clocks per click, 8 32nds per quarter.
    track.insert(track.end(), {0x00, 0xFF, 0x58, 0x04, static_cast<uint8_t>(beatsPerBar), 0x02, 0x18, 0x08});
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03});
    // Three bytes, highest first: 120 BPM is 500000 microseconds, written as 07 A1 20 in hex.
    track.push_back(static_cast<uint8_t>(microsecondsPerQuarter >> 16));
    track.push_back(static_cast<uint8_t>(microsecondsPerQuarter >> 8));
    track.push_back(static_cast<uint8_t>(microsecondsPerQuarter));
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00}); // end of track

    std::vector<uint8_t> bytes;
    appendText(bytes, "MThd");
    appendUInt32BE(bytes, 6);
    appendUInt16BE(bytes, 0); // format 0
    appendUInt16BE(bytes, 1); // one track
    appendUInt16BE(bytes, ticksPerQuarter);
    appendText(bytes, "MTrk");
    // The length precedes the events, which is why the track is built separately first; it comes
    // to 19 bytes.
    appendUInt32BE(bytes, static_cast<uint32_t>(track.size()));
    bytes.insert(bytes.end(), track.begin(), track.end());
    return bytes;
}

nlohmann::json tempoMapJSON(double tempoBPM, int beatsPerBar, int64_t sampleRate) {
    checkTempo(tempoBPM, beatsPerBar);
    return {{"sampleRate", sampleRate},
            {"events", nlohmann::json::array({{{"frame", 0}, {"bpm", tempoBPM}, {"beatsPerBar", beatsPerBar}}})}};
}

} // namespace lumetra::showwriter

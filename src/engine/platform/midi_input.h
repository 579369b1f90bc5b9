#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {

// One short MIDI message as it arrived (note on, control change, program
// change …): the status byte and up to two data bytes.
struct MidiMessage {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t size = 0;  // bytes used, 1 to 3
    bool operator==(const MidiMessage&) const = default;
};

// A MIDI input port of the player on the audio server (a foot controller
// reaches it through the server's MIDI bridge, or a client linked to it).
// The server's thread queues what arrives without waiting; the caller takes
// it from one thread of its own.
class MidiInput {
public:
    virtual ~MidiInput() = default;
    // What arrived since the last call, in order. Messages that did not fit
    // the queue are counted in dropped().
    [[nodiscard]] virtual std::vector<MidiMessage> take() = 0;
    [[nodiscard]] virtual uint64_t dropped() const = 0;
};

// Offers the input port, named "Lumetra MIDI in". Throws ShowError with the
// platform's reason when the server cannot make it. Defined by the backend.
[[nodiscard]] std::unique_ptr<MidiInput> openMidiInput();

} // namespace lumetra

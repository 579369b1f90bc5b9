// What the device list says of each node of the server's picture: every
// detail from the best source the node gives, and a zero value where it
// gives none, so the list can degrade or leave the device out.
#include "engine/pipewire/pipewire_platform.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

PipeWireNode loopbackNode() {
    PipeWireNode node;
    node.serial = 29;
    node.props = {{"node.name", "lumetra_loopback_a"}, {"node.description", "Lumetra Loopback A"},
                  {"media.class", "Audio/Duplex"}, {"factory.name", "support.null-audio-sink"},
                  {"audio.channels", "8"}, {"audio.rate", "44100"}};
    node.infoKnown = true;
    node.running = true;
    node.inputPorts = 2;
    node.outputPorts = 2;
    node.currentFormat = PipeWireAudioFormat{0, 48000, 2, {}};
    return node;
}

TEST(PipeWireOutputList, TakesEachDetailFromTheBestSourceTheNodeGives) {
    PipeWireDirectorySnapshot snapshot;
    snapshot.defaultSinkName = "lumetra_loopback_a";
    snapshot.defaultClockRate = 96000;

    // Channels and rate from the format it runs at, before its properties.
    AudioOutput expected;
    expected.id = 29;
    expected.name = "Lumetra Loopback A";
    expected.channels = 2;
    expected.inputChannels = 2;
    expected.rate = 48000;
    expected.transport = AudioTransport::virtualDevice;
    expected.takesStreams = true;
    expected.running = true;
    expected.isDefault = true;
    EXPECT_EQ(audioOutputOf(loopbackNode(), snapshot), expected);

    // Suspended: no current format, so the offered one, then the properties,
    // then the ports and the graph's rate.
    PipeWireNode offered = loopbackNode();
    offered.currentFormat.reset();
    offered.enumFormat = PipeWireAudioFormat{0, 0, 4, {}};
    EXPECT_EQ(audioOutputOf(offered, snapshot).channels, 4);
    EXPECT_EQ(audioOutputOf(offered, snapshot).rate, 44100.0);
    PipeWireNode bare = offered;
    bare.enumFormat.reset();
    bare.props.erase("audio.channels");
    bare.props.erase("audio.rate");
    EXPECT_EQ(audioOutputOf(bare, snapshot).channels, 2) << "its ports";
    EXPECT_EQ(audioOutputOf(bare, snapshot).rate, 96000.0) << "the graph's rate";
}

TEST(PipeWireOutputList, ANodeThatSaysNothingListsZeroValues) {
    PipeWireNode node;
    node.serial = 7;
    node.props = {{"media.class", "Audio/Sink"}, {"node.name", "mystery"}};
    node.running = true;    // not believed before the node's info came
    node.inputPorts = 2;
    AudioOutput nothing;
    nothing.id = 7;
    EXPECT_EQ(audioOutputOf(node, PipeWireDirectorySnapshot{}), nothing);

    // Known, with a format, but no port to play into: listed, not playable.
    node.infoKnown = true;
    node.inputPorts = 0;
    node.currentFormat = PipeWireAudioFormat{0, 48000, 2, {}};
    const AudioOutput portless = audioOutputOf(node, PipeWireDirectorySnapshot{});
    EXPECT_EQ(portless.channels, 2);
    EXPECT_FALSE(portless.takesStreams);
    EXPECT_TRUE(portless.running);
}

} // namespace
} // namespace lumetra

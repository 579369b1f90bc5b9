#include "tools/showwriter/demo_instrument.h"

#include "tools/showwriter/demo_parts.h"

namespace lumetra::showwriter {

std::optional<DemoInstrument> demoInstrumentNamed(std::string_view name) {
    if (name == "drums") {
        return DemoInstrument::drums;
    }
    if (name == "bass") {
        return DemoInstrument::bass;
    }
    if (name == "keys") {
        return DemoInstrument::keys;
    }
    if (name == "guide") {
        return DemoInstrument::guide;
    }
    if (name == "click") {
        return DemoInstrument::click;
    }
    return std::nullopt;
}

int demoInstrumentChannels(DemoInstrument instrument) {
    return instrument == DemoInstrument::drums || instrument == DemoInstrument::keys ? 2 : 1;
}

Signal demoInstrumentSignal(DemoInstrument instrument, const SongMusic& music, int64_t sampleRate, int64_t frames) {
    return renderedSignal([instrument, music, sampleRate, frames] {
        switch (instrument) {
        case DemoInstrument::drums:
            return renderDrums(music, sampleRate, frames);
        case DemoInstrument::bass:
            return renderBass(music, sampleRate, frames);
        case DemoInstrument::keys:
            return renderKeys(music, sampleRate, frames);
        case DemoInstrument::guide:
            return renderGuide(music, sampleRate, frames);
        case DemoInstrument::click:
            break;
        }
        return renderClick(music, sampleRate, frames);
    });
}

} // namespace lumetra::showwriter

#pragma once

#include <cstdint>

namespace lumetra::showwriter {

// Frequency in Hz of a MIDI note number (69 = A 440 Hz).
[[nodiscard]] double midiFrequency(double note);

// Deterministic white noise in [-1, 1) from a fixed seed.
class NoiseSource {
public:
    explicit NoiseSource(uint64_t seed) : state_(seed) {}
    double next();

private:
    uint64_t state_;
};

// A sine of fixed frequency by the two-term recurrence: one multiply per
// sample instead of a sin() call, for the long sustained notes.
class SineOscillator {
public:
    SineOscillator(double frequency, double sampleRate, double phase = 0.0);
    double next();

private:
    double coefficient_;
    double previous_;
    double beforePrevious_;
};

// A two-pole resonator (formants, band-limited noise) with roughly unity gain
// at its centre; the centre may move from sample to sample.
class Resonator {
public:
    Resonator(double bandwidth, double sampleRate);
    double process(double input, double centreFrequency);

private:
    double radius_;
    double sampleRate_;
    double y1_ = 0.0;
    double y2_ = 0.0;
};

} // namespace lumetra::showwriter

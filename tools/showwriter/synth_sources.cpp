/*
 * Supplies pitch conversion, noise, sine and resonator building blocks for synthesised sound; the
 * three classes carry state from sample to sample, so each call advances them by one sample and
 * the call order shapes the output.
 */
#include "tools/showwriter/synth_sources.h"

#include <cmath>
#include <numbers>

namespace lumetra::showwriter {

double midiFrequency(double note) {
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

double NoiseSource::next() {
    // SplitMix64.
    uint64_t x = (state_ += 0x9E3779B97F4A7C15ULL);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    // The shift leaves 53 bits, which a double holds exactly; scaling gives [0, 2) before the
    // subtraction.
    return static_cast<double>(x >> 11) * 0x1.0p-52 - 1.0;
}

SineOscillator::SineOscillator(double frequency, double sampleRate, double phase) {
    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
    coefficient_ = 2.0 * std::cos(step);
    // The history is seeded one and two steps before the phase, so the first next() returns
    // sin(phase).
    previous_ = std::sin(phase - step);
    beforePrevious_ = std::sin(phase - 2.0 * step);
}

double SineOscillator::next() {
    const double value = coefficient_ * previous_ - beforePrevious_;
    beforePrevious_ = previous_;
    previous_ = value;
    return value;
}

Resonator::Resonator(double bandwidth, double sampleRate)
    : radius_(std::exp(-std::numbers::pi * bandwidth / sampleRate)), sampleRate_(sampleRate) {}

double Resonator::process(double input, double centreFrequency) {
    const double theta = 2.0 * std::numbers::pi * centreFrequency / sampleRate_;
    const double r = radius_;
    // Cancels the poles' response at theta, so it has to follow the centre frequency on each call.
    const double gain = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * theta) + r * r);
    const double output = gain * input + 2.0 * r * std::cos(theta) * y1_ - r * r * y2_;
    y2_ = y1_;
    y1_ = output;
    return output;
}

} // namespace lumetra::showwriter

// Writes the seven interface sounds into a folder: short tones and clicks of our own synthesis, mono
// 16-bit PCM at 44.1 kHz.
//
//   kivo-make-sounds FOLDER

#include "common/AtomicFile.h"
#include "common/Wave.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 44100;

// One partial: a sine gliding from one frequency to another, with a linear attack and an exponential
// decay, starting at an offset into the sound.
struct Tone {
    double startMs = 0;
    double fromHz = 0;
    double toHz = 0;
    double gain = 1;
    double attackMs = 1;
    double decayMs = 10; // time constant
    double lengthMs = 0; // glide length; 0 for the whole sound
};

// A burst of white noise through a one-pole low-pass: the mechanical edge of a click.
struct Tick {
    double startMs = 0;
    double gain = 0;
    double decayMs = 1;
    double smoothing = 0.5; // 0 (raw) ... 1 (dull)
};

struct Sound {
    const char* name;
    double lengthMs;
    std::vector<Tone> tones;
    std::vector<Tick> ticks;
};

std::vector<double> render(const Sound& sound) {
    const auto frames = static_cast<std::size_t>(sound.lengthMs * sampleRate / 1000.0);
    std::vector<double> mix(frames, 0.0);
    for (const auto& tone : sound.tones) {
        const double start = tone.startMs * sampleRate / 1000.0;
        const double glideFrames =
            (tone.lengthMs > 0 ? tone.lengthMs : sound.lengthMs - tone.startMs) * sampleRate / 1000.0;
        double phase = 0;
        for (std::size_t i = static_cast<std::size_t>(start); i < frames; ++i) {
            const double t = static_cast<double>(i) - start;
            const double glide = std::min(1.0, t / glideFrames);
            const double hz = tone.fromHz + (tone.toHz - tone.fromHz) * glide;
            phase += 2 * std::numbers::pi * hz / sampleRate;
            const double ms = t * 1000.0 / sampleRate;
            const double attack = std::min(1.0, ms / tone.attackMs);
            const double decay = std::exp(-ms / tone.decayMs);
            mix[i] += tone.gain * attack * decay * std::sin(phase);
        }
    }
    // A fixed seed: the build makes the same files every time.
    std::uint32_t seed = 0x6b69766f;
    for (const auto& tick : sound.ticks) {
        double low = 0;
        for (std::size_t i = static_cast<std::size_t>(tick.startMs * sampleRate / 1000.0); i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double white = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2 - 1;
            low = low * tick.smoothing + white * (1 - tick.smoothing);
            const double ms = (static_cast<double>(i) * 1000.0 / sampleRate) - tick.startMs;
            mix[i] += tick.gain * std::exp(-ms / tick.decayMs) * low;
        }
    }
    return mix;
}

std::vector<std::int16_t> finish(std::vector<double> mix) {
    // Peak at about -4.4 dBFS, with a 1 ms fade in and a 4 ms fade out so neither end clicks.
    double peak = 0;
    for (double sample : mix) peak = std::max(peak, std::abs(sample));
    const double scale = peak > 0 ? 0.6 / peak : 0;
    const std::size_t fadeIn = std::min(mix.size(), static_cast<std::size_t>(sampleRate / 1000));
    const std::size_t fade = std::min(mix.size(), static_cast<std::size_t>(sampleRate * 4 / 1000));
    std::vector<std::int16_t> samples(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) {
        double value = mix[i] * scale;
        const std::size_t fromEnd = mix.size() - 1 - i;
        if (fromEnd < fade) value *= static_cast<double>(fromEnd) / static_cast<double>(fade);
        if (i < fadeIn) value *= static_cast<double>(i) / static_cast<double>(fadeIn);
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    }
    return samples;
}

const std::vector<Sound>& sounds() {
    static const std::vector<Sound> list = {
        // A short, bright press.
        {"kivo-button", 40, {{0, 1320, 1320, 1, 0.5, 8}, {0, 2640, 2640, 0.35, 0.5, 5}}, {{0, 0.5, 1.2, 0.3}}},
        // A small upward blip.
        {"kivo-icon", 45, {{0, 980, 1480, 1, 1, 12, 30}}, {}},
        // Two quick ticks, low then high, like a latch.
        {"kivo-toggle",
         50,
         {{0, 1760, 1760, 1, 0.3, 5}, {22, 2350, 2350, 0.9, 0.3, 6}},
         {{0, 0.4, 0.8, 0.2}, {22, 0.35, 0.8, 0.2}}},
        // A soft, round tone.
        {"kivo-navigation", 60, {{0, 660, 660, 1, 3, 18}, {0, 990, 990, 0.3, 3, 12}}, {}},
        // A tight, quiet tick.
        {"kivo-control", 30, {{0, 2000, 2000, 1, 0.3, 4}}, {{0, 0.6, 0.7, 0.4}}},
        // A rising chirp.
        {"kivo-quick-action", 90, {{0, 700, 1400, 1, 4, 30, 70}, {0, 1400, 2800, 0.2, 4, 20, 70}}, {}},
        // Two chime notes, a fifth apart.
        {"kivo-open",
         170,
         {{0, 1046.5, 1046.5, 1, 5, 45},
          {0, 2093, 2093, 0.15, 5, 25},
          {60, 1568, 1568, 0.9, 5, 50},
          {60, 3136, 3136, 0.12, 5, 25}},
         {}},
    };
    return list;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo-make-sounds FOLDER\n");
        return 2;
    }
    try {
        std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        for (const auto& sound : sounds())
            kivo::writeFileAtomically(folder / (std::string(sound.name) + ".wav"),
                                      kivo::encodeWave16(finish(render(sound)), sampleRate), 0644);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kivo-make-sounds: %s\n", error.what());
        return 1;
    }
    return 0;
}

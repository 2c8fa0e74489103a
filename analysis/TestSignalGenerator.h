#pragma once

#include <cstdint>

/** The test signals the analysis can play into the chain in place of the host's audio. */
enum TestSignalKind : int
{
    testSignalNone = 0,
    testSignalSine = 1,
    testSignalSweep = 2,
    testSignalPink = 3,
    testSignalWhite = 4,
    testSignalImpulse = 5
};

/** Produces the mono test signals: a fixed sine quantised to sampleRate/65536 (so that it sits on
    one bin of the harmonic analysis), a repeated logarithmic sweep, pink and white noise and an
    impulse train. The phases continue from one call to the next; reset() makes every test start
    from the same state, so two runs give identical samples. */
class TestSignalGenerator
{
public:
    TestSignalGenerator() = default;

    /** [audio thread, or before playback] A rate <= 0 is taken as 44100. */
    void setSampleRate (double newRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** [audio thread] Back to the initial state (phases, filters, counters, noise seed). */
    void reset() noexcept;

    /** [audio thread] Writes count samples of the kind at 10^(levelDb/20). Only the sine reads
        frequencyHz and only the sweep reads sweepSeconds (<= 0.5 means 10 s).
        No allocation, no lock. */
    void generate (int kind, float* buffer, int count, double frequencyHz, double levelDb, double sweepSeconds) noexcept;

    /** Step index of the sine in units of sampleRate/65536, in 1 ... 32767. */
    static int sineStepIndex (double frequencyHz, double sampleRate) noexcept;

    /** Step in use by the sine (0 before any sine has run). */
    int getSineStep() const noexcept { return sineStep; }

    static constexpr int sinePeriod = 65536;
    static constexpr int impulsePeriod = 16384;
    static constexpr uint32_t initialNoiseState = 0x9e3779b9u;

private:
    double nextWhite() noexcept;

    double sampleRate = 44100.0;
    double sweepPhase = 0.0;
    double sweepPosition = 0.0;
    double pink[7]{};
    int impulseCounter = 0;
    int sineStep = 0;
    int64_t sineCounter = 0;
    uint32_t noiseState = initialNoiseState;
};

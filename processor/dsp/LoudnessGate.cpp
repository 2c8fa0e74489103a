/*
 * Averages energy into sub-blocks, averages a full ring of those into overlapping blocks, and
 * feeds each block to the histogram, whose gated mean becomes the result. addSample() drives
 * everything through closeSubBlock(), so the result changes only when a block completes.
 */
#include "processor/dsp/LoudnessGate.h"

#include <algorithm>
#include <cmath>

void LoudnessGate::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    subBlockLength = std::max (1, (int) std::lround (0.01 * sampleRate));
    reset();
}

void LoudnessGate::ensureHistogram()
{
    if (histogramStorage != nullptr)
        return;

    histogramStorage = std::make_unique<LoudnessHistogram>();
    histogram.store (histogramStorage.get(), std::memory_order_release);
}

void LoudnessGate::reset() noexcept
{
    subBlockSum = 0.0;
    integratedMeanSquare = 0.0;
    subBlockCount = 0;
    ringIndex = 0;
    // Old ring values stay in place: no block is formed until 40 new sub-blocks have overwritten
    // them.
    ringFill = 0;
    subBlocksClosed = 0;
    valid = false;

    if (auto* h = histogram.load (std::memory_order_acquire))
        h->clear();
}

void LoudnessGate::closeSubBlock() noexcept
{
    ring[(size_t) ringIndex] = subBlockSum / (double) subBlockLength;
    subBlockSum = 0.0;
    subBlockCount = 0;
    ringIndex = (ringIndex + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);
    // Blocks complete at counts 40, 50, 60, so neighbours share 30 sub-blocks.
    ++subBlocksClosed;

    // A 400 ms block every 100 ms, once the ring holds 400 ms.
    if (ringFill < ringSize || (subBlocksClosed - ringSize) % 10 != 0)
        return;

    auto* h = histogram.load (std::memory_order_acquire);

    if (h == nullptr)
        return;

    double sum = 0.0;

    for (auto m : ring)
        sum += m;

    h->add (sum / (double) ringSize);

    // Stays false while every block is below the histogram's floor.
    if (h->getGatedMeanSquare (10.0, integratedMeanSquare))
        valid = true;
}

#pragma once

/** The K-weighting of loudness metering: a high shelf followed by a high-pass, both second
    order, designed for the actual sample rate and run in double precision per channel.

    Cheap to construct; until prepare() it passes nothing (all coefficients are zero).
*/
class KWeightingFilter
{
public:
    static constexpr int maxChannels = 2;

    /** Designs both sections for the sample rate and clears the state. [message thread] */
    void prepare (double sampleRate) noexcept;

    /** [audio thread] Clears the state of every channel. */
    void reset() noexcept;

    /** [audio thread] One sample of one channel (0 or 1) through shelf and high-pass. */
    inline double processSample (int channel, double x) noexcept
    {
        auto& s = shelfState[channel];
        const auto y = shelf.b0 * x + shelf.b1 * s.x1 + shelf.b2 * s.x2 - shelf.a1 * s.y1 - shelf.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;

        auto& h = highPassState[channel];
        const auto z = highPass.b0 * y + highPass.b1 * h.x1 + highPass.b2 * h.x2 - highPass.a1 * h.y1 - highPass.a2 * h.y2;
        h.x2 = h.x1;
        h.x1 = y;
        h.y2 = h.y1;
        h.y1 = z;
        return z;
    }

private:
    struct Coefficients
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    struct State
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    Coefficients shelf, highPass;
    State shelfState[maxChannels], highPassState[maxChannels];
};

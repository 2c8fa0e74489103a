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

    /** Both channels in the two lanes of one vector: the stereo meters run both filters in
        one instruction stream, with exactly the arithmetic of processSample per lane. */
    using Stereo = double __attribute__ ((vector_size (16)));

    struct StereoState
    {
        Stereo sx1, sx2, sy1, sy2, hx1, hx2, hy1, hy2;
    };

    /** [audio thread] The state of channels 0 and 1, packed; store it back when done. */
    StereoState loadStereo() const noexcept
    {
        return { Stereo { shelfState[0].x1, shelfState[1].x1 }, Stereo { shelfState[0].x2, shelfState[1].x2 },
            Stereo { shelfState[0].y1, shelfState[1].y1 }, Stereo { shelfState[0].y2, shelfState[1].y2 },
            Stereo { highPassState[0].x1, highPassState[1].x1 }, Stereo { highPassState[0].x2, highPassState[1].x2 },
            Stereo { highPassState[0].y1, highPassState[1].y1 }, Stereo { highPassState[0].y2, highPassState[1].y2 } };
    }

    void storeStereo (const StereoState& st) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            shelfState[c] = { st.sx1[c], st.sx2[c], st.sy1[c], st.sy2[c] };
            highPassState[c] = { st.hx1[c], st.hx2[c], st.hy1[c], st.hy2[c] };
        }
    }

    /** [audio thread] One stereo sample through shelf and high-pass. */
    inline Stereo processStereo (StereoState& st, Stereo x) const noexcept
    {
        // The feedback term of the previous output comes last: it alone is on the recursion's
        // critical path.
        const auto y = (shelf.b0 * x + shelf.b1 * st.sx1 + shelf.b2 * st.sx2 - shelf.a2 * st.sy2) - shelf.a1 * st.sy1;
        st.sx2 = st.sx1;
        st.sx1 = x;
        st.sy2 = st.sy1;
        st.sy1 = y;

        const auto z = (highPass.b0 * y + highPass.b1 * st.hx1 + highPass.b2 * st.hx2 - highPass.a2 * st.hy2) - highPass.a1 * st.hy1;
        st.hx2 = st.hx1;
        st.hx1 = y;
        st.hy2 = st.hy1;
        st.hy1 = z;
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

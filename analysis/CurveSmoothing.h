#pragma once

#include <vector>

class AnalysisResult;

/** Fractional-octave smoothing of a measured gain curve for display. Unreliable points are
    bridged first, so that dips caused by low coherence do not pull the smoothed curve down. */
struct CurveSmoothing
{
    /** The smoothing settings: 0 none, 1 = 1/12, 2 = 1/6, 3 = 1/3 octave (higher acts as 3). */
    static double octaveFraction (int smoothing) noexcept;

    /** A point that may be drawn and used: coherence >= 0.5 and, when the reliability curve is
        complete, reliability > 0.25. */
    static bool isReliablePoint (const AnalysisResult& r, int index) noexcept;

    /** The gain curve of r smoothed by the setting; returned unchanged when there is nothing to
        smooth (setting <= 0, fewer than 8 points, incomplete curves, fewer than 2 usable points). */
    static std::vector<float> smoothCurve (const AnalysisResult& r, int smoothing);
};

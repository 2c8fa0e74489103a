/*
 * Turns the averaged spectra of one level into gain, phase, group delay and a reliability grade at
 * one frequency. The entry point picks a band of bins around the point, sums powers and phase
 * products over it, and halves the band until its gain is smooth or a limit stops it. The last
 * pass supplies all that follows: the delay alone may then use a wider band, and the reliability
 * check can only lower the grade. Gains stay power ratios until the end, so 10 log10 turns them
 * into dB.
 */
#include "analysis/GridPointMeasurement.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double quarterToneFactor = 1.0293022366434921; // 2^(1/24)
constexpr double sixthOctaveFactor = 1.1225;
constexpr int maxBandPasses = 6;
constexpr int leakageReach = 256;

using Complex = std::complex<double>;

// The result lies in [-pi, pi): 1.5 pi gives floor (1.25) = 1 turn to remove, so -0.5 pi.
double wrapToPi (double angle) noexcept
{
    return angle - twoPi * std::floor ((angle + pi) / twoPi);
}

int roundToInt (double x) noexcept
{
    return (int) std::floor (x + 0.5);
}

// Squared side-lobe amplitude of the Hann window m bins from a tone, halved (m >= 2).
double hannLeakage (int m) noexcept
{
    // m = 1 would divide by zero, so callers start two bins away. For m = 2, d = 1 / (6 pi) =
    // 0.053 and the result is about 0.0014.
    const double d = 1.0 / (std::abs ((double) m * m - 1.0) * (double) m * pi);
    return 0.5 * d * d;
}

// Sums over one band, kept so that several gain estimates come from a single loop. cross / sxx2
// weights strong bins more, while h2 / count gives every bin with input the same weight.
struct BandSums
{
    int bins = 0, count = 0;
    double sxx = 0, gamma = 0, cross = 0, sxx2 = 0, h2 = 0;
    double lowCross = 0, lowSxx2 = 0, highCross = 0, highSxx2 = 0;
    double thirdCross[3]{}, thirdSxx2[3]{};

    double meanGamma() const noexcept { return gamma / bins; }
    double bandGain() const noexcept { return sxx2 > 1.0e-60 ? cross / sxx2 : 0.0; }

    double third (int t) const noexcept { return thirdSxx2[t] > 0.0 ? thirdCross[t] / thirdSxx2[t] : 0.0; }
};

BandSums sumBand (const GridPointMeasurement::Level& v, int s, int u)
{
    BandSums sums;
    sums.bins = u - s + 1;
    const double middle = 0.5 * (s + u);

    for (int k = s; k <= u; ++k)
    {
        const double c = v.correctedCross (k);
        const double x = v.sxx (k);
        const double x2 = x * x;
        sums.sxx += x;
        sums.gamma += v.gamma (k);
        sums.cross += c;
        sums.sxx2 += x2;

        if (x > 1.0e-30)
        {
            sums.h2 += std::max (c, 0.0) / x2;
            ++sums.count;
        }

        // With an odd number of bins the middle one belongs to neither half: for 10 ... 14 the
        // halves are 10, 11 and 13, 14.
        if (k < middle)
        {
            sums.lowCross += c;
            sums.lowSxx2 += x2;
        }
        else if (k > middle)
        {
            sums.highCross += c;
            sums.highSxx2 += x2;
        }

        // Integer division spreads the bins over the thirds: five bins split 2, 2, 1.
        const int t = std::min (3 * (k - s) / sums.bins, 2);
        sums.thirdCross[t] += c;
        sums.thirdSxx2[t] += x2;
    }

    return sums;
}

// Sums of phase products between bins three apart. A sum still exactly zero means that no pair
// contributed, and the has... methods test for that before an angle is used.
struct PhaseSums
{
    Complex total, low, high;
    double minGamma = 1.0;

    bool hasTotal() const noexcept { return total != Complex(); }
    bool hasHalves() const noexcept { return low != Complex() && high != Complex(); }
    // The angle covers three bins, hence the division. The result stays within pi / 3 per bin
    // either way.
    double advancePerBin() const noexcept { return hasTotal() ? std::arg (total) / 3.0 : 0.0; }
    double halfDifference() const noexcept { return wrapToPi (std::arg (high) - std::arg (low)); }
};

// Coherence-weighted phase advance over three bins, in total and for both halves of the band.
PhaseSums sumPhaseProducts (const GridPointMeasurement::Level& v, int s, int u)
{
    PhaseSums sums;
    const double middle = 0.5 * (s + u);
    // The pairs (l, l + 3) reach two bins past each edge, so a narrow band still gets enough of
    // them: 10 ... 14 uses l = 8 ... 13 and reads bins 8 ... 16. The limits keep both bins within
    // 1 ... half.
    const int first = std::max (s - 2, 1);
    const int last = std::min (v.half - 3, u - 1);

    for (int l = first; l <= last; ++l)
    {
        const Complex a = v.cross (l), b = v.cross (l + 3);
        const double pa = std::norm (a), pb = std::norm (b);
        // Taken before the skip below, so a pair without power still lowers the minimum.
        sums.minGamma = std::min ({sums.minGamma, v.gamma (l), v.gamma (l + 3)});

        if (pa <= 1.0e-60 || pb <= 1.0e-60)
            continue;

        // Dividing by both magnitudes leaves only the phase step, so a loud bin does not outweigh
        // the others; coherence alone sets the weight.
        const Complex product = b * std::conj (a) / std::sqrt (pa * pb);
        const Complex weighted = product * (v.gamma (l) * v.gamma (l + 3));
        sums.total += weighted;

        if (l < middle)
            sums.low += weighted;
        else
            sums.high += weighted;
    }

    return sums;
}

// Variation of the gain across the band's thirds, in dB.
double bandVariation (const BandSums& sums)
{
    const double h0 = sums.third (0), h1 = sums.third (1), h2 = sums.third (2);

    if (! (h0 > 0.0 && h2 > 0.0))
        return 0.0;

    const double l0 = 10.0 * std::log10 (h0), l2 = 10.0 * std::log10 (h2);
    // The centres of the outer thirds lie two thirds of the band apart, so 1.5 extends their
    // difference to the full width: 4 dB becomes 6 dB.
    double v = std::abs (l2 - l0) * 1.5;

    if (h1 > 0.0)
        v = std::max (v, std::abs (10.0 * std::log10 (h1) - 0.5 * (l2 + l0)) * 2.25);

    return v;
}

// The limits are natural logs of power: 0.06 is about 0.26 dB of bend and 1.0 about 4.3 dB of
// tilt. A third without positive gain counts as not smooth, so narrowing may go on.
bool isSmooth (const BandSums& sums)
{
    const double h0 = sums.third (0), h1 = sums.third (1), h2 = sums.third (2);

    if (! (h0 > 0.0 && h1 > 0.0 && h2 > 0.0))
        return false;

    return std::abs (std::log (h1) - 0.5 * (std::log (h2) + std::log (h0))) <= 0.06 && std::abs (std::log (h2) - std::log (h0)) <= 1.0;
}

// Ratio of the gain at the point to the band mean, for bands over a curved response.
double curvatureFactor (const GridPointMeasurement::Level& v, int s, int u, double centre, const BandSums& sums, bool highCoherence)
{
    if (! (sums.bins > 3 && sums.meanGamma() > 0.95 && sums.lowCross > 0.0 && sums.lowSxx2 > 1.0e-60 && sums.highCross > 0.0 && sums.highSxx2 > 1.0e-60 && sums.sxx2 > 1.0e-60 && sums.cross > 0.0))
        return 1.0;

    double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0, swx3 = 0, swx4 = 0, swxxy = 0;
    bool fitPossible = true;

    for (int k = s; k <= u; ++k)
    {
        const double c = v.correctedCross (k);
        const double x2 = v.sxx (k) * v.sxx (k);

        if (x2 <= 1.0e-60 || c <= 0.0)
        {
            fitPossible = false;
            break;
        }

        // The weights match the mean that the fit is divided by: equal ones for h2 / count, Sxx
        // squared for cross / sxx2. Changing only one would skew the factor.
        const double w = highCoherence ? 1.0 : x2;
        // x is zero at the measured frequency, so the constant term of either fit is the log gain
        // right at the point.
        const double x = std::log ((double) k / centre);
        const double y = std::log (c / x2);
        sw += w;
        swx += w * x;
        swy += w * y;
        swxx += w * x * x;
        swxy += w * x * y;
        swx3 += w * x * x * x;
        swx4 += w * x * x * x * x;
        swxxy += w * x * x * y;
    }

    const double det = sw * swxx - swx * swx;

    if (fitPossible && det > sw * sw * 1.0e-12)
    {
        const double slope = (sw * swxy - swx * swy) / det;
        const double intercept = (swy - slope * swx) / sw;
        double valueAtPoint = std::exp (intercept);
        const double mean = highCoherence ? sums.h2 / sums.count : sums.cross / sums.sxx2;

        if (highCoherence && sums.bins > 4 && std::abs (slope) > 0.5)
        {
            // Parabola through the same points, by Cramer's rule.
            const double d3 = sw * (swxx * swx4 - swx3 * swx3) - swx * (swx * swx4 - swx3 * swxx) + swxx * (swx * swx3 - swxx * swxx);
            if (d3 > sw * 1.0e-9 * swxx * swxx)
            {
                const double d0 = swy * (swxx * swx4 - swx3 * swx3) - swx * (swxy * swx4 - swx3 * swxxy) + swxx * (swxy * swx3 - swxx * swxxy);
                const double p0 = d0 / d3;
                // The parabola replaces the line only if both agree within a factor of e^2, about
                // 7.4, at the point.
                if (std::isfinite (p0) && std::abs (p0 - intercept) <= 2.0)
                    valueAtPoint = std::exp (p0);
            }
        }

        // A slope of 0.5 is about 1.5 dB per octave; flatter bands keep their mean. The upper
        // clamp of 1 means the factor can only lower the gain.
        if (mean > 0.0 && std::abs (slope) > 0.5)
            return std::clamp (valueAtPoint / mean, 0.1, 1.0);

        return 1.0;
    }

    // Without a usable fit, the geometric mean of the two halves is set against their arithmetic
    // mean: gains of 1 and 4 give 2 / 2.5 = 0.8.
    const double h1 = sums.lowCross / sums.lowSxx2, h2 = sums.highCross / sums.highSxx2;
    const double average = 0.5 * (h1 + h2);
    return average > 0.0 ? std::clamp (std::sqrt (h1 * h2) / average, 0.25, 1.0) : 1.0;
}

// Expected error of a group delay from a phase error of sigma radians. bins + 2 is the number of
// pairs sumPhaseProducts forms away from the spectrum's ends, and 3 is their spacing.
double groupDelayErrorMs (double sigma, int bins, double delta)
{
    return 2.0 * sigma / (3.0 * std::sqrt (std::max ((bins + 2) * 0.5, 1.0))) / (twoPi * delta) * 1000.0;
}

// Phase error in radians for coherence w, which must not be zero; callers clamp it to 0.05 ...
// 0.9999. w = 0.9 with 8 averages gives about 0.12.
double coherenceSigma (double w, double averages)
{
    return std::sqrt ((1.0 - w * w) / (2.0 * std::max (averages, 1.0) * w * w));
}

// Widens the band where the coherence and the gain allow, for a less noisy group delay.
void refineGroupDelay (const GridPointMeasurement::Level& v, double f, int s, int u, double meanGamma, GridPointMeasurement& m)
{
    double w = std::clamp (meanGamma, 0.05, 0.9999);
    const double sigma = coherenceSigma (w, v.averages);
    const double delta = v.delta;
    int rs = s, ru = u;
    double gd = m.rawGroupDelayMs;
    // Four bins are kept free at both ends because the phase pairs read two bins beyond the band.
    const int lowLimit = std::max ((int) std::floor (f / sixthOctaveFactor / delta), 4);
    const int highLimit = std::min ((int) std::ceil (f * sixthOctaveFactor / delta), v.half - 4);

    // Each pass lowers w by 0.05, so a second one needs a start above 0.95: 0.97 leads to
    // thresholds of 0.92 and 0.87, while 0.94 allows one pass only.
    for (int pass = 0; pass < 2 && w > 0.9; ++pass)
    {
        const int bins = ru - rs + 1;
        if (0.3 * groupDelayErrorMs (sigma, bins, delta) <= 0.03 * std::abs (gd) + 0.05)
            break;

        w -= 0.05;
        const double threshold = std::clamp (w, 0.85, 0.95);
        const auto sums = sumBand (v, rs, ru);
        const double meanGain = sums.bandGain() > 0.0 ? 10.0 * std::log10 (sums.bandGain()) : -300.0;

        auto fits = [&] (int k)
        { return v.gamma (k) >= threshold && std::abs (v.binGainDb (k) - meanGain) <= 4.0; };

        int ns = rs, nu = ru;
        while (ns - 1 >= lowLimit && fits (ns - 1))
            --ns;
        while (nu + 1 <= highLimit && fits (nu + 1))
            ++nu;

        const int newBins = nu - ns + 1;
        // A wider band must gain at least a quarter, such as 8 bins growing to 10, or the old
        // result stays.
        if (4 * newBins < 5 * bins)
            break;

        const auto phase = sumPhaseProducts (v, ns, nu);
        if (! (phase.minGamma >= 0.8 && phase.hasTotal() && phase.hasHalves()))
            break;

        const double newGd = -phase.advancePerBin() / (twoPi * delta) * 1000.0;
        const double halfDiffMs = std::abs (phase.halfDifference()) / 3.0 / (twoPi * delta) * 1000.0;

        // If the two halves disagree by more than noise explains, the delay changes within the
        // band and averaging would hide it.
        if (halfDiffMs > 4.0 * groupDelayErrorMs (sigma, newBins, delta) + 0.35 * std::abs (newGd) + 0.1)
            break;

        // The new delay must also agree with the previous one within that one's expected error, so
        // widening reduces noise without moving the value far.
        if (std::abs (newGd - gd) > 0.9 * groupDelayErrorMs (sigma, bins, delta) + 0.03 * std::abs (gd))
            break;

        rs = ns;
        ru = nu;
        gd = newGd;
    }

    m.rawGroupDelayMs = gd;
    const double bins = ru - rs + 1;
    // Adds the three-bin pair spacing to the band width as a root of squares: 4 bins count as 5.
    // Dividing by f ln 2 converts a narrow width in Hz to octaves.
    m.bandWidthOctaves = std::sqrt (bins * bins + 9.0) * delta / (f * std::log (2.0));
}

// Lowers the reliability where window leakage, a weak input or a tiny gain spoil the estimate.
double checkReliability (const GridPointMeasurement::Level& v, int s, int u, const BandSums& sums, double reliability, const std::vector<double>& log2Table)
{
    // Built once, on the first call. Entries 0 and 1 stay zero and are not read, as both loops
    // below start two bins away.
    static const auto leakage = []
    {
        std::array<double, leakageReach + 1> t{};
        for (int i = 2; i <= leakageReach; ++i)
            t[(size_t) i] = hannLeakage (i);
        return t;
    }();

    double worst = 0.0;

    for (int bin : {s, (s + u) / 2, u})
    {
        const double own = v.sxx (bin);
        if (! (own > 1.0e-60))
            continue;

        // |log2 (k / bin)| * Sxx[k] * leakage at |k - bin|, in two branch-free halves.
        const double logBin = log2Table[(size_t) bin];
        const double* sxx = v.level.sxx.data();
        const double* logs = log2Table.data();
        double sum = 0.0;

        for (int k = std::max (bin - leakageReach, 1); k <= bin - 2; ++k)
            sum += (logBin - logs[k]) * sxx[k] * leakage[(size_t) (bin - k)];

        for (int k = bin + 2, last = std::min (bin + leakageReach, v.half); k <= last; ++k)
            sum += (logs[k] - logBin) * sxx[k] * leakage[(size_t) (k - bin)];

        // For bin 100, input at bin 50 (one octave away) that is 1e10 times stronger gives about
        // 1.3, which caps the reliability at 0.5; 1e11 times gives 13 and the result 0.
        worst = std::max (worst, 40.0 * sum / own);
    }

    if (worst > 3.0)
        return 0.0;
    if (worst > 0.6)
        reliability = std::min (reliability, 0.5);

    if (sums.sxx / sums.bins < 1.0e-12 * v.totalInput)
        reliability = std::min (reliability, 0.5);

    const double gain = sums.bandGain();
    const double gainDb = gain > 0.0 ? 10.0 * std::log10 (gain) : -1.0e300;
    if (gainDb < -120.0)
        return 0.0;
    if (gainDb < -105.0)
        reliability = std::min (reliability, 0.5);

    return reliability;
}
} // namespace

GridPointMeasurement GridPointMeasurement::measure (const Level& v, double f, const std::vector<double>& log2Table)
{
    GridPointMeasurement m;
    const double delta = v.delta;
    const int half = v.half;
    const double centre = f / delta;
    const int nearest = roundToInt (centre);

    int s = std::clamp ((int) std::floor (f / quarterToneFactor / delta), 1, half);
    int u = std::max (std::clamp ((int) std::ceil (f * quarterToneFactor / delta), 1, half), s);

    // Fewer than five bins are replaced by five around the nearest bin, moved inwards at the ends:
    // nearest 20 gives 18 ... 22, nearest 1 gives 1 ... 5.
    if (u - s < 4)
    {
        u = std::min (std::max (nearest - 2, 1) + 4, half);
        s = std::max (u - 4, 1);
    }

    BandSums sums;
    PhaseSums phase;
    double kappa = 1.0;
    bool highCoherence = false;

    for (int pass = 1; pass <= maxBandPasses; ++pass)
    {
        sums = sumBand (v, s, u);
        highCoherence = sums.count >= 4 && sums.meanGamma() > 0.97 && sums.h2 > 0.0;
        kappa = curvatureFactor (v, s, u, centre, sums, highCoherence);
        phase = sumPhaseProducts (v, s, u);
        m.variation = bandVariation (sums);

        if (pass == 1)
            m.firstVariation = m.variation;

        const bool emptyThird = sums.thirdSxx2[0] <= 1.0e-60 || sums.thirdSxx2[1] <= 1.0e-60 || sums.thirdSxx2[2] <= 1.0e-60;

        // The exit comes before s and u change, so sums, phase and kappa describe the final band.
        // Code after the loop relies on this.
        if (pass == maxBandPasses || sums.bins < 6 || sums.meanGamma() <= 0.9 || emptyThird || isSmooth (sums))
            break;

        // Halving stops at five bins: 20 becomes 10, then 5, which the test for fewer than 6 bins
        // ends.
        const int width = std::max (5, sums.bins / 2);
        s = std::clamp (nearest - width / 2, 1, half);
        u = std::min (s + width - 1, half);
        s = std::max (u - width + 1, 1);
    }

    const double phi1 = phase.advancePerBin();
    const double halfDiffMs = phase.hasHalves() ? std::abs (phase.halfDifference()) / 3.0 / (twoPi * delta) * 1000.0 : 0.0;

    // A delay makes the phase fall with frequency, hence the minus sign: -0.0628 rad per bin at 10
    // Hz spacing is 1 ms.
    m.rawGroupDelayMs = phase.hasTotal() ? -phi1 / (twoPi * delta) * 1000.0 : 0.0;

    if (phase.hasTotal())
        refineGroupDelay (v, f, s, u, sums.meanGamma(), m);

    m.coherence = sums.meanGamma();

    const double sigma = coherenceSigma (std::clamp (m.coherence, 0.05, 0.9999), v.averages);
    const double tolerance = 4.0 * groupDelayErrorMs (sigma, sums.bins, delta) + 0.35 * std::abs (m.rawGroupDelayMs) + 0.1;
    // True when the five-bin minimum made the band over twice its nominal width: at 10 Hz spacing,
    // 50 Hz is too wide below about 433 Hz. It counts only if the gain varies by more than 1 dB.
    const bool tooWide = sums.bins * delta > f * (quarterToneFactor - 1.0 / quarterToneFactor) * 2.0 && m.variation > 1.0;

    if (m.coherence > 0.9 && m.variation <= 6.0 && halfDiffMs <= tolerance && ! tooWide)
        m.reliability = 1.0;
    else if (m.coherence >= 0.5 && m.variation <= 10.0)
        m.reliability = 0.5;

    if (m.reliability > 0.0)
        m.reliability = checkReliability (v, s, u, sums, m.reliability, log2Table);

    if (sums.sxx > 1.0e-30)
    {
        // The same choice of mean as in curvatureFactor, so that multiplying by kappa yields the
        // fitted gain at the point.
        double meanGain = highCoherence ? sums.h2 / sums.count : sums.bandGain();
        const double unbias = v.averages >= 2.0 ? 1.0 + 1.0 / v.averages : 1.0;
        m.magDb = 20.0 * std::log10 (std::max (1.0e-9, std::sqrt (std::max (0.0, unbias * meanGain * kappa))));
    }
    else
    {
        m.magDb = -120.0;
        m.emptyInput = true;
    }

    const double middle = 0.5 * (s + u);
    // Turning each bin back by the mean phase slope lines the vectors up, so that a long delay
    // does not make them cancel in the sum.
    const Complex stepRotation = std::polar (1.0, -phi1);
    Complex rotation = std::polar (1.0, -(s - middle) * phi1);
    Complex sum;

    for (int k = s; k <= u; ++k, rotation *= stepRotation)
    {
        Complex z = v.cross (k);
        if (highCoherence)
        {
            const double magnitude = std::sqrt (std::norm (z));
            if (magnitude > 0.0)
                z /= magnitude;
        }

        sum += z * rotation;
    }

    // The sum refers to the middle of the band; this moves it along the slope to the exact
    // frequency, which may lie between bins.
    sum *= std::polar (1.0, (centre - middle) * phi1);
    m.phase = std::arg (sum);

    if (highCoherence && phase.hasHalves())
    {
        const double difference = phase.halfDifference();
        // Where the phase slope changes across the band, the average is offset from the curve at
        // its middle. For a parabola the offset is bins times the change in slope per bin, over
        // 12: 12 bins and a difference of 0.3 give 0.1 rad.
        if (std::abs (difference) > 1.0e-9)
            m.phase -= sums.bins * (difference / 3.0) / 12.0;
    }

    return m;
}

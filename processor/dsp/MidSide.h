#pragma once

/** The mid-side split of a stereo pair and its inverse, as mid-side racks use them.

    Encoding halves the sum and the difference, so that decoding is a plain sum and difference
    and a rack without plug-ins returns its input. Both work in place: any output may be the
    same array as any input. [any thread] No allocation. */

/** mid = (left + right) x 0.5, side = (left - right) x 0.5. */
void encodeMidSide (const float* left, const float* right, float* mid, float* side, int numSamples) noexcept;

/** left = mid channel 0 + side channel 0, right = mid channel 1 - side channel 1: each band is a
    two-channel buffer whose channels a plug-in may have treated differently. */
void decodeMidSide (const float* mid0, const float* mid1, const float* side0, const float* side1,
    float* left, float* right, int numSamples) noexcept;

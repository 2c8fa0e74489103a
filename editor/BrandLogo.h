#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

/** The product's logo in the editor header, all vector: the target mark, the wordmark and the
    maker line. All lengths follow the scale e the caller passes (the editor's layout unit,
    shrunk while the header folds). [message thread, paint] */

/** The whole logo in area. With fold progress b ≥ 0.5 only the wordmark is drawn, moved left;
    otherwise the mark comes first, and with showMaker the maker line sits under the wordmark,
    which is then lifted by 3 e. */
void drawBrandLogo (juce::Graphics& g, juce::Rectangle<float> area, float scale, float foldProgress,
    const juce::Font& makerFont, bool showMaker);

/** The target mark, a square of the given side with its top-left corner at (x, y). */
void drawLogoMark (juce::Graphics& g, float x, float y, float side);

/** "QUORVANE" in capitals 60 units high from (x, y), 458 units wide, centred 229 units right of x. */
void drawWordmark (juce::Graphics& g, float x, float y, float unit);

/** "Dravik" centred on (cx, cy) between two accent rules ending in diamonds. */
void drawMakerLine (juce::Graphics& g, const juce::Font& font, float cx, float cy, float scale);

// Primitives, in the graphics context's current coordinates and (unless told) its current colour.
void strokeLogoLine (juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness,
    juce::PathStrokeType::EndCapStyle endCap);
void fillLogoPolygon (juce::Graphics& g, std::initializer_list<juce::Point<float>> points);
/** Sets the accent at that alpha, then outlines the circle. */
void drawLogoRing (juce::Graphics& g, float cx, float cy, float r, float thickness, float alpha);
/** Sets the accent at that alpha, then fills the circle of radius r around the mark's centre (60, 60). */
void fillGlowDisc (juce::Graphics& g, float r, float alpha);
/** A dashed circle whose pattern starts at three o'clock and runs clockwise; phase shifts the
    pattern along the circle (a negative phase starts inside a dash). */
void drawDashedRing (juce::Graphics& g, float cx, float cy, float r, float thickness, float dash, float gap, float phase);

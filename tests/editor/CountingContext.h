#pragma once

#include <juce_graphics/juce_graphics.h>

/** A software renderer into an image that counts what it is asked to draw: filled shapes (every
    rounded rectangle, stroke and path ends there), image copies and rectangles. With
    reportedScale, it claims a scale between the component and the pixels other than 1, so that
    code that copies cached images at unit scale draws its shapes instead. */
namespace editortest
{
class CountingContext : public juce::LowLevelGraphicsContext
{
public:
    explicit CountingContext (const juce::Image& target, float reportedScale = 1.0f)
        : renderer (target)
        , scale (reportedScale)
    {
    }

    int paths = 0, images = 0, rectangles = 0;
    // The tallest clip a shape was filled in: its edge table spans the clip's bounds.
    int tallestPathClip = 0;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { renderer.setOrigin (o); }
    void addTransform (const juce::AffineTransform& t) override { renderer.addTransform (t); }
    float getPhysicalPixelScaleFactor() override { return scale * renderer.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return renderer.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return renderer.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { renderer.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { renderer.clipToPath (p, t); }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { renderer.clipToImageAlpha (i, t); }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
    bool isClipEmpty() const override { return renderer.isClipEmpty(); }
    void saveState() override { renderer.saveState(); }
    void restoreState() override { renderer.restoreState(); }
    void beginTransparencyLayer (float opacity) override { renderer.beginTransparencyLayer (opacity); }
    void endTransparencyLayer() override { renderer.endTransparencyLayer(); }
    void setFill (const juce::FillType& f) override { renderer.setFill (f); }
    void setOpacity (float o) override { renderer.setOpacity (o); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality (q); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        ++rectangles;
        renderer.fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        ++rectangles;
        renderer.fillRect (r);
    }
    void fillRectList (const juce::RectangleList<float>& r) override
    {
        ++rectangles;
        renderer.fillRectList (r);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        ++paths;
        tallestPathClip = juce::jmax (tallestPathClip, renderer.getClipBounds().getHeight());
        renderer.fillPath (p, t);
    }
    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override
    {
        ++images;
        renderer.drawImage (i, t);
    }
    void drawLine (const juce::Line<float>& l) override { renderer.drawLine (l); }
    void setFont (const juce::Font& f) override { renderer.setFont (f); }
    const juce::Font& getFont() override { return renderer.getFont(); }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override { renderer.drawGlyph (glyph, t); }

private:
    juce::LowLevelGraphicsSoftwareRenderer renderer;
    float scale;
};
} // namespace editortest

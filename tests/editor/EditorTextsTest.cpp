// Every one-line text of the editor, in every view at the minimum, the default and a large
// size, measured against the box it is drawn in and against the other texts of its paint:
// a text that does not fit is cut, and two that meet cover each other.
#include "EditorTestRig.h"
#include "analysis/AnalysisPanel.h"
#include "editor/BoxedText.h"
#include "views/PluginEditorRackView.h"

#include <vector>

using editortest::EditorRig;

namespace
{
class EditorTexts : public EditorRig
{
protected:
    static AnalysisResult storedReference()
    {
        AnalysisResult r;
        r.valid = r.signalPresent = true;
        r.sampleRate = editortest::rigRate;
        for (int i = 0; i < AnalysisResult::gridPoints; ++i)
        {
            r.freq.push_back (20.0f * std::pow (1000.0f, (float) i / (float) (AnalysisResult::gridPoints - 1)));
            r.mag.push_back (-3.0f);
            r.ph.push_back (0.0f);
            r.gd.push_back (0.0f);
            r.coh.push_back (1.0f);
        }
        return r;
    }

    void TearDown() override
    {
        BoxedText::setProbe (nullptr);
        EditorRig::TearDown();
    }

    /** The texts that one paint call draws, in the painted component's coordinates. */
    static std::vector<BoxedText> textsOf (juce::Component& c, const std::function<void (juce::Graphics&)>& paint)
    {
        std::vector<BoxedText> texts;
        BoxedText::setProbe ([&texts] (const BoxedText& t)
            {
                if (t.text.trim().isNotEmpty())
                    texts.push_back (t); });
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        paint (g);
        BoxedText::setProbe (nullptr);
        return texts;
    }

    /** The texts of a panel's own paint and of its shown buttons' labels, all in the panel's
        coordinates, so that a label is measured against its neighbours too. A label is also
        hidden where a sibling above its button lies over it, and a child (the tab highlight
        behind the tab labels) where an opaque sibling above it does. */
    static std::vector<BoxedText> textsWithButtonsOf (juce::Component& panel)
    {
        auto texts = textsOf (panel, [&panel] (juce::Graphics& g)
            { panel.paint (g); });
        const auto& children = panel.getChildren();
        auto shown = [] (const juce::Component* c)
        { return c->isVisible() && ! c->getBounds().isEmpty(); };
        for (int i = 0; i < children.size(); ++i)
        {
            auto* child = children[i];
            if (! shown (child))
                continue;
            for (int j = i + 1; j < children.size(); ++j)
                if (shown (children[j]) && children[j]->isOpaque())
                    EXPECT_FALSE (child->getBounds().intersects (children[j]->getBounds()))
                        << "an opaque child at " << children[j]->getBounds().toString() << " covers one at " << child->getBounds().toString();
            auto* button = dynamic_cast<juce::TextButton*> (child);
            if (button == nullptr)
                continue;
            for (int j = i + 1; j < children.size(); ++j)
                if (auto* other = dynamic_cast<juce::TextButton*> (children[j]); other != nullptr && shown (other))
                    // One pixel of slack: positions and widths are rounded apart.
                    EXPECT_FALSE (button->getBounds().reduced (1, 0).intersects (other->getBounds()))
                        << "\"" << button->getButtonText() << "\" at " << button->getBounds().toString() << " meets \"" << other->getButtonText() << "\" at " << other->getBounds().toString();
            for (auto t : textsOf (*button, [button] (juce::Graphics& g)
                     { button->getLookAndFeel().drawButtonText (g, *button, false, false); }))
            {
                t.box = t.box.translated ((float) button->getX(), (float) button->getY());
                for (int j = i + 1; j < children.size(); ++j)
                    if (shown (children[j]))
                        EXPECT_FALSE (t.getInkBounds().intersects (children[j]->getBounds().toFloat()))
                            << "\"" << t.text << "\" at " << t.getInkBounds().toString() << " lies under a child at " << children[j]->getBounds().toString();
                texts.push_back (t);
            }
        }
        return texts;
    }

    static void expectWholeAndApart (const std::vector<BoxedText>& texts)
    {
        for (size_t i = 0; i < texts.size(); ++i)
        {
            const auto& t = texts[i];
            EXPECT_FALSE (t.isCut()) << "\"" << t.text << "\" needs " << t.getNaturalWidth() * juce::jmin (1.0f, t.minimumScale)
                                     << " px in a box of " << t.box.getWidth() << " at " << t.box.toString();
            for (size_t j = i + 1; j < texts.size(); ++j)
            {
                const auto both = t.getInkBounds().getIntersection (texts[j].getInkBounds());
                EXPECT_FALSE (both.getWidth() > 0.5f && both.getHeight() > 0.5f)
                    << "\"" << t.text << "\" at " << t.getInkBounds().toString() << " meets \"" << texts[j].text << "\" at " << texts[j].getInkBounds().toString();
            }
        }
    }
};

TEST_F (EditorTexts, EveryTextFitsItsBoxAndMeetsNoOtherInEveryViewAtThreeSizes)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTLATENCY_BUNDLE, 1);
    install (QVTESTMONO_BUNDLE, 2);
    processor.setStageType (3, (int) StageType::multiband);

    struct View
    {
        const char* name;
        int mode;
        bool two, analysis;
    };
    const View views[] = {
        {"compact", 0, false, false},
        {"two columns", 0, true, false},
        {"analysis", 0, false, true},
        {"focus", 2, false, false},
        {"rack", 3, false, false},
    };
    for (const auto& view : views)
        for (auto [w, h] : {std::pair{760, 520}, std::pair{1180, 860}, std::pair{2400, 1400}})
        {
            SCOPED_TRACE (juce::String (view.name) + " at " + juce::String (w) + " x " + juce::String (h));
            processor.viewMode = view.mode;
            processor.anOpen = view.analysis;
            // A stored reference shows the most header controls: its pair and "Δ RÉF.".
            processor.analysisReferenceFilled[0] = view.analysis;
            processor.analysisReferences[0] = storedReference();
            if (view.two)
                install (QVTESTGAIN_BUNDLE, 8);
            auto& ed = openEditor (w, h);
            playSine (-18.0f, 0.5);
            ed.runTimerTick();

            const auto own = textsOf (ed, [&ed] (juce::Graphics& g)
                {
                    ed.paint (g);
                    ed.paintOverChildren (g); });
            expectWholeAndApart (own);
            size_t texts = own.size();

            int cards = 0;
            for (int i = 0; i < numTopLevelSlots; ++i)
            {
                auto& card = ed.getCard (i);
                if (! card.isVisible() || card.getBounds().isEmpty())
                    continue;
                SCOPED_TRACE ("card " + juce::String (i + 1));
                ++cards;
                const auto ofCard = textsOf (card, [&card] (juce::Graphics& g)
                    { card.paint (g); });
                expectWholeAndApart (ofCard);
                texts += ofCard.size();
            }
            if (view.analysis && h >= 600)
            {
                auto& panel = ed.getAnalysisPanel();
                ASSERT_TRUE (panel.isVisible());
                for (int tab = 0; tab < 3; ++tab)
                {
                    SCOPED_TRACE ("analysis tab " + juce::String (tab + 1));
                    panel.selectTab (tab);
                    const auto ofPanel = textsWithButtonsOf (panel);
                    expectWholeAndApart (ofPanel);
                    // The tabs and the header buttons are among the texts seen.
                    EXPECT_GE (ofPanel.size(), 8u);
                }
                panel.selectTab (0);
            }
            // Every view shows its cards, and their texts are seen.
            EXPECT_GE (cards, 5);
            EXPECT_GE (texts, 10u);
            editor.reset();
            if (view.two)
                processor.clearStage (8);
        }
}

TEST_F (EditorTexts, TheMultibandRackPageHeaderFitsAndMeetsNothingAtThreeSizes)
{
    // A nested rack's title is longer by its level; a parallel page has a header of its own.
    const struct
    {
        const char* rack;
        std::function<int()> build; // the stage whose page is opened
    } racks[] = {
        {"top-level multiband", [this]
            {
                processor.setStageType (0, (int) StageType::multiband);
                return 0;
            }},
        {"nested multiband", [this]
            {
                processor.setStageType (0, (int) StageType::simple);
                return processor.addNestedRack ({0, 0, 0}, (int) StageType::multiband);
            }},
        {"parallel", [this]
            {
                processor.setStageType (0, (int) StageType::parallel);
                while (processor.countParallelBranches (0) < 4)
                    processor.addParallelBranch (0);
                return 0;
            }},
        {"nested parallel", [this]
            {
                processor.setStageType (0, (int) StageType::simple);
                const int nested = processor.addNestedRack ({0, 0, 0}, (int) StageType::parallel);
                while (nested >= 0 && processor.countParallelBranches (nested) < 4)
                    processor.addParallelBranch (nested);
                return nested;
            }},
    };
    for (const auto& r : racks)
    {
        const int stage = r.build();
        ASSERT_GE (stage, 0) << r.rack;
        auto& st = processor.getStages()[(size_t) stage];
        const bool multiband = st.type == (int) StageType::multiband;
        if (multiband)
            st.bands = 5;
        st.latency = 12345;
        for (auto [w, h] : {std::pair{760, 520}, std::pair{1180, 860}, std::pair{2400, 1400}})
        {
            SCOPED_TRACE (juce::String (r.rack) + " at " + juce::String (w) + " x " + juce::String (h));
            auto& ed = openEditor (w, h);
            ed.openRackView (stage);
            ed.runTimerTick();
            juce::Component& page = multiband ? (juce::Component&) ed.getRackView() : (juce::Component&) ed.getParallelView();
            ASSERT_TRUE (page.isVisible());

            const auto texts = textsWithButtonsOf (page);
            expectWholeAndApart (texts);
            if (multiband)
            {
                int latencies = 0;
                for (const auto& t : texts)
                    latencies += t.text == "257.2 ms" ? 1 : 0;
                EXPECT_EQ (latencies, 1);
                // Title, latency, BANDES, RÉGLAGES, LEARN, back, four band counts, settings, BYP.
                EXPECT_GE (texts.size(), 12u);
            }
            editor.reset();
        }
    }
}
} // namespace

// The editor's side of the rack pages: which page shows, where, and its refresh.
#include "views/PluginEditorParallelView.h"
#include "views/PluginEditorRackView.h"

// Defined here because both page classes are complete types at this point; deleting through an
// incomplete type would skip the page's destructor.
void PluginEditor::RackPageDeleter::operator() (RackView* page) const noexcept
{
    delete page;
}

void PluginEditor::RackPageDeleter::operator() (ParallelView* page) const noexcept
{
    delete page;
}

void PluginEditor::createRackPages()
{
    rackView.reset (new RackView (*this));
    addChildComponent (*rackView);
    parallelView.reset (new ParallelView (*this));
    addChildComponent (*parallelView);
}

// An index out of range or a single stage leaves everything as it is. The parallel page is
// reopened on each call, but the rack page keeps its cards when it already shows this stage.
void PluginEditor::openRackView (int stage)
{
    if (stage < 0 || stage >= numStages || processor.getStages()[stage].type == (int) StageType::single)
        return;
    openRackStage = stage;
    // Reads openRackStage to choose the page, so the stage must be stored first.
    layoutRackPages();
    if (processor.getStages()[stage].type == (int) StageType::parallel)
    {
        parallelView->open (stage);
        parallelView->rebuild();
    }
    else if (rackView->getShownStage() != stage)
    {
        rackView->showStage (stage);
        rackView->rebuild();
        rackView->resized();
    }
    layoutColumns();
    resized();
    if (processor.getStages()[stage].type != (int) StageType::parallel)
        rackView->rebuild(); // now that it is visible: its spectrum feed goes on
    repaint();
}

void PluginEditor::refreshRackPage()
{
    if (openRackStage < 0 || rackView == nullptr)
        return;
    // The type is read afresh because the stage may have changed kind while its page was open; a
    // stage that became single closes the page.
    const int type = processor.getStages()[openRackStage].type;
    const bool parallel = type == (int) StageType::parallel;
    if (type == (int) StageType::single)
        closeRackView();
    else if (parallel != parallelView->isVisible() || (! parallel && rackView->getShownStage() != openRackStage))
        openRackView (openRackStage); // an undo or a loaded chain turned the rack into another kind
    else if (parallel)
        parallelView->rebuild();
    else
        rackView->rebuild();
}

void PluginEditor::layoutRackPages()
{
    if (rackView == nullptr || parallelView == nullptr)
        return;
    // An enlarged analysis hides both pages but leaves openRackStage alone, so a later layout can
    // bring the page back.
    const bool shown = openRackStage >= 0 && ! isAnalysisEnlarged();
    const bool parallel = shown && processor.getStages()[openRackStage].type == (int) StageType::parallel;
    rackView->setVisible (shown && ! parallel);
    parallelView->setVisible (parallel);
    auto* page = parallel ? static_cast<juce::Component*> (parallelView.get()) : rackView.get();
    if (shown)
        page->setBounds (layoutRects.rackPageArea.getSmallestIntegerContainer());
}

#include "processor/PluginProcessor.h"

#include "common/platform/ModulePin.h"
#include "hosting/ProxyEditor.h"

#include <set>

namespace
{
/** Hides a component and takes it out of its parent, inside the crash guard: the component
    may be a plug-in's own, and its visibility callbacks run the plug-in's code. */
void detachGuarded (juce::Component& component)
{
    callGuarded ([&] {
        component.setVisible (false);
        if (auto* parent = component.getParentComponent())
            parent->removeChildComponent (&component);
    });
}

/** The plug-in files whose editors faulted in this process. Such a fault can leave the
    module's own message thread blocked, and the module's next editor would then hang the
    host inside the plug-in's code: no editor of that module is made again. Only modules
    loaded here count: an isolated plug-in's editor lives in its own process. [message thread] */
std::set<juce::String>& modulesWithFaultedEditors()
{
    static std::set<juce::String> modules;
    return modules;
}

juce::String moduleOf (const UnitRecord& unit)
{
    const auto& file = unit.description.fileOrIdentifier;
    return juce::File::isAbsolutePath (file) ? juce::File (file).getFullPathName() : file;
}

void noteEditorFault (const UnitRecord& unit)
{
    if (unit.isolated)
        return;
    modulesWithFaultedEditors().insert (moduleOf (unit));
    // What is blocked in its code must never see it unmapped.
    platform::pinLoadedModules (juce::File (unit.description.fileOrIdentifier));
}

bool editorsRefused (const UnitRecord& unit)
{
    return ! unit.isolated && modulesWithFaultedEditors().count (moduleOf (unit)) != 0;
}

PluginLocation locationOfEditorKey (int key) noexcept
{
    const int rest = key % unitsPerStage;
    return rest == 0 ? PluginLocation { key / unitsPerStage, -1, 0 }
                     : PluginLocation { key / unitsPerStage, (rest - 1) / maxRackPositions, (rest - 1) % maxRackPositions };
}
} // namespace

template <typename Owned>
void PluginProcessor::deleteEditorGuarded (int key, const juce::AudioPluginInstance* madeBy, std::unique_ptr<Owned>& holder)
{
    // Taken out first: a deletion that faults is never tried again.
    auto* doomed = holder.release();
    if (doomed == nullptr)
        return;
    auto& unit = getUnit (locationOfEditorKey (key));
    if (unit.instance == nullptr || unit.instance.get() != madeBy)
    {
        callGuarded ([doomed] { delete doomed; });
        return;
    }
    if (unit.wedged.load())
    {
        // A fault left the plug-in's locks held: its editor is put out of sight and given up,
        // never deleted.
        callGuarded ([doomed] { doomed->setVisible (false); });
        return;
    }
    // The editor is the plug-in's code: a fault there is a fault of the plug-in, which is
    // never called again.
    if (! guardUnitCall (unit, [doomed] { delete doomed; }))
    {
        noteEditorFault (unit);
        bypassFaultyPlugin (unit);
    }
}

juce::Component* PluginProcessor::createHostedEditor (UnitRecord& unit)
{
    if (unit.instance == nullptr || unit.wedged.load())
        return nullptr;
    if (editorsRefused (unit))
    {
        // This instance has done nothing wrong: it keeps playing, only its interface stays shut.
        const auto name = unit.description.name.isNotEmpty() ? unit.description.name : juce::String ("plug-in");
        setStatusMessage (name + juce::String::fromUTF8 (" : interface indisponible, elle a provoqué une erreur plus tôt dans cette session"));
        return nullptr;
    }

    auto* instance = unit.instance.get();
    juce::AudioProcessorEditor* made = nullptr;
    bool hasOwn = false;
    bool ok = guardUnitCall (unit, [&] {
        hasOwn = instance->hasEditor();
        if (hasOwn)
            made = instance->createEditorIfNeeded();
    });
    if (ok && made == nullptr && ! hasOwn)
        ok = guardUnitCall (unit, [&] { made = new juce::GenericAudioProcessorEditor (*instance); });

    if (! ok)
    {
        noteEditorFault (unit);
        bypassFaultyPlugin (unit);
        return nullptr;
    }
    return made;
}

juce::Component* PluginProcessor::getEmbeddedEditor (const PluginLocation& loc)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid())
        return nullptr;
    auto& unit = getUnit (loc);
    // An isolated plug-in shows its editor in its own process.
    if (unit.instance == nullptr || unit.isolated)
        return nullptr;

    const int key = makeEditorKey (loc);
    if (const auto found = embeddedEditors.find (key); found != embeddedEditors.end())
    {
        if (found->second.instance == unit.instance.get())
        {
            activeEmbeddedKey = key;
            return found->second.component.get();
        }
        closeEmbeddedEditor (key); // made for a plug-in installed here before
    }

    deleteEditorGuarded (key, unit.instance.get(), editorWindows[(size_t) key]);

    auto* component = createHostedEditor (unit);
    if (component == nullptr)
        return nullptr;

    ++embeddedEditorsCreated;
    auto& entry = embeddedEditors[key];
    deleteEditorGuarded (key, entry.instance, entry.component);
    entry.component.reset (component);
    entry.instance = unit.instance.get();
    activeEmbeddedKey = key;
    return component;
}

void PluginProcessor::closeEmbeddedEditor (int key)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = embeddedEditors.find (key);
    if (found == embeddedEditors.end())
        return;

    if (onEmbeddedEditorClosing)
        onEmbeddedEditorClosing (key);

    if (found->second.component != nullptr)
        detachGuarded (*found->second.component);
    deleteEditorGuarded (key, found->second.instance, found->second.component);

    embeddedEditors.erase (found);
    if (key == activeEmbeddedKey)
        activeEmbeddedKey = -1;
}

void PluginProcessor::closeAllEmbeddedEditors()
{
    std::vector<int> keys;
    for (const auto& entry : embeddedEditors)
        keys.push_back (entry.first);
    for (const int key : keys)
        closeEmbeddedEditor (key);
    activeEmbeddedKey = -1;
}

juce::Rectangle<int> PluginProcessor::editorWindowTarget() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Rectangle<int> area;
    if (const auto* main = displays.getPrimaryDisplay())
        area = main->userArea;
    if (auto* own = getActiveEditor(); own != nullptr && own->isShowing())
        if (const auto* display = displays.getDisplayForRect (own->getScreenBounds()))
            area = display->userArea;
    return area;
}

void PluginProcessor::openEditorWindow (const PluginLocation& loc)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid())
        return;
    auto& unit = getUnit (loc);
    if (unit.instance == nullptr)
        return;

    const int key = makeEditorKey (loc);
    if (key == activeEmbeddedKey && embeddedEditors.count (key) != 0)
        return; // on show in its card

    closeEmbeddedEditor (key);

    if (auto* existing = editorWindows[(size_t) key].get())
    {
        existing->toFront (true);
        return;
    }

    auto* component = createHostedEditor (unit);
    if (component == nullptr)
        return;

    // The close button only posts the closing: the window is never deleted from inside its
    // own handler, and nothing happens once this processor is gone.
    auto onClose = [this, alive = std::weak_ptr<bool> (aliveToken), loc]
    {
        juce::MessageManager::callAsync ([this, alive, loc]
        {
            if (alive.lock() != nullptr)
                closeEditorWindow (loc);
        });
    };

    deleteEditorGuarded (key, unit.instance.get(), editorWindows[(size_t) key]);
    editorWindows[(size_t) key] = std::make_unique<HostedEditorWindow> (component, unit.description.name,
        editorWindowTarget(), std::move (onClose), &spaceToHostFlag);
    // A fault while the window resizes the editor is the plug-in's: it is bypassed, and its
    // window goes on a later message, never from inside the resize.
    editorWindows[(size_t) key]->onEditorFault = [this, alive = std::weak_ptr<bool> (aliveToken), loc, instance = unit.instance.get()]
    {
        auto& faulty = getUnit (loc);
        if (faulty.instance.get() == instance)
        {
            faulty.wedged.store (true);
            noteEditorFault (faulty);
            bypassFaultyPlugin (faulty);
        }
        juce::MessageManager::callAsync ([this, alive, loc]
        {
            if (alive.lock() != nullptr)
                closeEditorWindow (loc);
        });
    };
}

void PluginProcessor::closeEditorWindow (const PluginLocation& loc)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid())
        return;
    const int key = makeEditorKey (loc);
    closeEmbeddedEditor (key);
    deleteEditorGuarded (key, getUnit (loc).instance.get(), editorWindows[(size_t) key]);
}

void PluginProcessor::closeAllEditorWindows()
{
    closeAllEmbeddedEditors();
    for (int key = 0; key < (int) editorWindows.size(); ++key)
        if (editorWindows[(size_t) key] != nullptr)
            deleteEditorGuarded (key, getUnit (locationOfEditorKey (key)).instance.get(), editorWindows[(size_t) key]);
}

HostedEditorWindow* PluginProcessor::getEditorWindow (int key) const
{
    return key >= 0 && key < (int) editorWindows.size() ? editorWindows[(size_t) key].get() : nullptr;
}

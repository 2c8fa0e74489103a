/*
 * Keeps the units' gains and bypasses and the learn switch in step with the host's parameters, in
 * both directions. buildParameterBindings ties each parameter to a unit and has to run before the
 * other methods. syncParametersToChain carries host changes into the units and
 * syncChainToParameters reports the units' own changes back; lastValue, the number both sides last
 * agreed on, keeps one from echoing the other. Both stand still while applyingState is set. Edits
 * that belong in the undo history are bracketed by beginEdit and endEdit.
 */
#include "processor/PluginProcessor.h"

namespace
{
float unitValue (const UnitRecord& u, bool isGain) noexcept
{
    return isGain ? juce::jlimit (-24.0f, 24.0f, u.gainDb.load()) : (u.bypass.load() ? 1.0f : 0.0f);
}

// Two infinities are equal under == but count as different here, as NaN does, so a non-finite
// number is never taken as already seen.
bool sameNumber (float a, float b) noexcept
{
    return a == b && std::isfinite (a);
}
} // namespace

void PluginProcessor::buildParameterBindings()
{
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        jassert (ranged != nullptr);
        parameterIndexById[ranged->paramID] = (int) rangedParameters.size();
        rangedParameters.push_back (ranged);
    }

    // The order of the children in the saved state is kept as a linked list of parameter indices.
    // Children 4, 0, 2 give savedOrderFirst 4, then next[4] = 0, next[0] = 2 and next[2] = -1,
    // which ends the list. Children with an unknown id are left out.
    savedOrderNext.assign (rangedParameters.size(), -1);
    int previous = -1;
    for (const auto& child : parameters.state)
    {
        const auto found = parameterIndexById.find (child.getProperty ("id").toString());
        if (found == parameterIndexById.end())
            continue;
        (previous < 0 ? savedOrderFirst : savedOrderNext[(size_t) previous]) = found->second;
        previous = found->second;
    }

    auto bind = [this] (const juce::String& id, PluginLocation loc, bool isGain) {
        auto b = std::make_unique<ParameterBinding>();
        b->location = loc;
        b->isGain = isGain;
        b->rawValue = parameters.getRawParameterValue (id);
        b->parameter = parameters.getParameter (id);
        jassert (b->rawValue != nullptr && b->parameter != nullptr);
        // Pushed together with the binding, so entry k of both vectors speaks of the same
        // parameter. at throws if the id was not registered above.
        bindingParameterIndex.push_back (parameterIndexById.at (id));
        bindings.push_back (std::move (b));
    };

    for (int n = 0; n < numTopLevelSlots; ++n)
    {
        // Branch -1 stands for the slot's own unit. It gets a gain binding only; the slot bypasses
        // are read through slotBypassRaw. takeUnheldValuesFromState matches saved values by
        // position, so they must follow the order made here.
        bind (makeGainParamId (n, -1, 0), { n, -1, 0 }, true);

        for (int b = 0; b < maxRackBranches; ++b)
            for (int p = 0; p < parameterPositionsInBranch (b); ++p)
            {
                bind (makeGainParamId (n, b, p), { n, b, p }, true);
                bind (makeBypassParamId (n, b, p), { n, b, p }, false);
            }
    }

    for (int n = 0; n < numTopLevelSlots; ++n)
        slotBypassRaw[n] = parameters.getRawParameterValue (makeSlotBypassId (n));

    measureRaw = parameters.getRawParameterValue (ParameterIds::measure);
    learnRaw = parameters.getRawParameterValue (ParameterIds::learn);
    globalBypassRaw = parameters.getRawParameterValue (ParameterIds::globalBypass);
    learnParam = parameters.getParameter (ParameterIds::learn);
}

void PluginProcessor::syncParametersToChain() noexcept
{
    if (applyingState.load())
        return;

    for (auto& bp : bindings)
    {
        auto& b = *bp;
        const float v = b.rawValue->load();

        // The parameter is compared with its own last value, not with the unit. A gain changed in
        // the chain and not yet reported therefore survives until the host really moves the
        // parameter.
        if (sameNumber (v, b.lastValue.load()))
            continue;

        b.lastValue.store (v);
        auto& u = getUnit (b.location);

        if (b.isGain)
        {
            const float d = juce::jlimit (-24.0f, 24.0f, v);
            if (std::abs (d - u.gainDb.load()) > 0.0001f)
                u.gainDb.store (d);
        }
        else
        {
            u.bypass.store (v > 0.5f);
        }
    }

    followLearnParameter();
}

void PluginProcessor::followLearnParameter() noexcept
{
    const bool b = learnRaw->load() > 0.5f;
    // Only a change of the parameter counts. If setLearnActive has turned learn on while the
    // parameter still reads 0, learnParamState is false too and learn stays on.
    if (b == learnParamState.load())
        return;

    learnParamState.store (b);
    if (b != learnOn.load())
    {
        if (b)
        {
            // Raised before learnOn, so a thread that sees learn switched on here also sees the
            // new generation.
            learnGeneration.fetch_add (1);
            learnOn.store (true);
        }
        else
        {
            learnOn.store (false);
            learnConverged.store (false);
        }
    }
}

void PluginProcessor::syncChainToParameters()
{
    // Until a state being restored is in place, the chain holds older values than the
    // parameters the state has already set: they must not go back to the host.
    if (applyingState.load())
        return;

    const bool active = learnOn.load();
    // True for one pass only, the first after learn stops. The gains held back during learning are
    // sent in that pass.
    const bool ending = learnSeenBySync && ! active;
    learnSeenBySync = active;

    for (auto& bp : bindings)
    {
        auto& b = *bp;
        if (b.isGain && active)
            continue;

        const float unit = unitValue (getUnit (b.location), b.isGain);
        const float last = b.lastValue.load();
        // Neither side has moved since the last comparison, which saves the snapping below for
        // idle bindings.
        if (unit == b.comparedUnitValue && last == b.comparedLastValue)
            continue;

        // Compared on the parameter's own grid: a learned 3.14 dB is reported once as 3.1 dB,
        // not again on every tick.
        const auto& range = b.parameter->getNormalisableRange();
        const float c = range.snapToLegalValue (unit);
        if (std::abs (c - last) < 0.0001f)
        {
            b.comparedUnitValue = unit;
            b.comparedLastValue = last;
            continue;
        }

        // The host gets a learned gain as one complete gesture, with a beginning and an end.
        const bool gesture = ending && b.isGain;
        const float normalised = range.convertTo0to1 (c);

        if (gesture)
            b.parameter->beginChangeGesture();
        b.parameter->setValueNotifyingHost (normalised);
        if (gesture)
            b.parameter->endChangeGesture();

        // Read back because the parameter rounds what it is given. For a unit at 3.14 dB on a 0.1
        // dB grid this stores 3.1, so syncParametersToChain sees no host change and does not
        // overwrite the 3.14.
        b.lastValue.store (b.rawValue->load());
        b.comparedUnitValue = unit;
        b.comparedLastValue = b.lastValue.load();
    }

    const bool learnNow = learnOn.load();
    if (learnNow != (learnParam->getValue() > 0.5f))
    {
        // Recorded as already followed, so followLearnParameter does not take this report for a
        // change made by the host.
        learnParamState.store (learnNow);
        learnParam->setValueNotifyingHost (learnNow ? 1.0f : 0.0f);
    }
}

void PluginProcessor::pushAllToParameters()
{
    for (auto& bp : bindings)
    {
        auto& b = *bp;
        const float c = unitValue (getUnit (b.location), b.isGain);
        const auto& range = b.parameter->getNormalisableRange();
        b.lastValue.store (c);
        b.parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (c)));
    }
}

// Fills in the units the saved chain says nothing about, using the saved parameter values.
// savedBindingValues[k] belongs to bindings[k]. A unit with an entry of its own is left alone,
// except for the gain of a nested rack's position, which comes from the parameter.
void PluginProcessor::takeUnheldValuesFromState (const std::vector<StageEntry>& entries, const std::vector<float>& savedBindingValues)
{
    if (savedBindingValues.size() != bindings.size())
        return; // no saved parameters: the units keep what they have

    // What the saved chain itself gives, per top-level slot: the last entry of a slot counts,
    // as does the last unit entry of a position.
    const StageEntry* table[numTopLevelSlots] {};
    for (const auto& e : entries)
        if (e.index >= 0 && e.index < numTopLevelSlots)
            table[e.index] = &e;

    const auto heldBy = [&table] (const PluginLocation& loc) -> const UnitEntry*
    {
        const UnitEntry* found = nullptr;
        // The slot's own unit has branch -1 and is matched by that alone; elsewhere the position
        // must match too.
        if (const auto* e = table[loc.stage])
            for (const auto& u : e->units)
                if (u.branch == loc.branch && (loc.branch < 0 || u.pos == loc.pos))
                    found = &u;
        return found;
    };

    for (size_t k = 0; k < bindings.size(); ++k)
    {
        const auto& b = *bindings[k];
        const float saved = savedBindingValues[k];
        const auto* held = heldBy (b.location);
        // A nested rack's position saves its bypass, never its gain.
        if (held != nullptr && (held->nested == nullptr || ! b.isGain))
            continue;

        auto& u = getUnit (b.location);
        if (b.isGain)
            u.gainDb.store (saved);
        else
            u.bypass.store (saved > 0.5f);
    }
}

void PluginProcessor::resetAllGains()
{
    // The undo snapshot is taken here, so it has to come before the gains are cleared.
    beginEdit();
    forEachUnit (stages, [] (UnitRecord& u, PluginLocation) { u.gainDb.store (0.0f); });
    learnGeneration.fetch_add (1);
    endEdit();
    sendChangeMessage();
}

void PluginProcessor::setLearnActive (bool on)
{
    if (learnOn.load() == on)
        return;

    if (on)
    {
        // Taken before learning moves the gains, so one undo brings back the values from before.
        // Switching off adds no undo step.
        pushUndoSnapshot();
        learnGeneration.fetch_add (1);
        learnOn.store (true);
    }
    else
    {
        learnOn.store (false);
        learnConverged.store (false);
    }

    sendChangeMessage();
}

void PluginProcessor::setUnitLearn (const PluginLocation& loc, bool on)
{
    if (! loc.isValid())
        return;

    auto& u = getUnit (loc);
    // Leaving here when nothing changes avoids an undo step that would do nothing.
    if (u.learn.load() == on)
        return;

    beginEdit();
    u.learn.store (on);
    learnGeneration.fetch_add (1);
    endEdit();
    sendChangeMessage();
}

// Edits nest, and only the outermost takes a snapshot: an edit opened inside another raises the
// depth from 1 to 2 and adds no undo step. During a restore no snapshot is taken, but the depth
// still counts, so each call needs its endEdit.
void PluginProcessor::beginEdit()
{
    if (editDepth++ == 0 && ! restoringState)
        pushUndoSnapshot();
}

void PluginProcessor::endEdit()
{
    jassert (editDepth > 0);
    // Held at 0, because a negative depth would make the next beginEdit miss its snapshot.
    editDepth = juce::jmax (0, editDepth - 1);
}

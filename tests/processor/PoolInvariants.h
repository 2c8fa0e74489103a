/*
 * Walks the processor's stage pool and reports broken links as text, so that a test can check the
 * whole structure after an edit. A first pass over the stages checks each one alone and records
 * which nested stages are referenced and which rack holds which parallel pool. Two further passes
 * compare those records with the stages' own inUse flags, which finds leaks and double use. Tests
 * reach it through EXPECT_POOL_SOUND.
 */
#pragma once

#include "processor/PluginProcessor.h"

#include <string>
#include <vector>

/** Checks the links of the chain model's pool: which stages are taken, who holds them, how
    deep they sit, which parallel pools belong to whom, and that every rack has a splitter of
    its own type. Returns one line per broken rule, none when the pool is sound. */
namespace pooltest
{
inline std::vector<std::string> findViolations (PluginProcessor& processor)
{
    std::vector<std::string> found;
    auto* st = processor.getStages();
    const auto fail = [&] (int s, const char* what)
    { found.push_back ("stage " + std::to_string (s) + ": " + what); };

    int references[numStages]{};
    // Needs one -1 per pool. A missing entry would be 0, which reads as "held by slot 0".
    int poolOwner[numParallelPools]{-1, -1, -1, -1};

    for (int s = 0; s < numStages; ++s)
    {
        const auto& stage = st[s];
        // Top-level slots count as live whatever their inUse flag says.
        const bool live = s < numTopLevelSlots || stage.inUse;

        if (! live)
        {
            // A stage given back must be blank again, or its next user would inherit old links.
            if (stage.type != 0 || stage.parallelPool != -1 || stage.parent != -1 || stage.depth != 0)
                fail (s, "a free stage keeps a type, pool, parent or depth");
            if (stage.splitter != nullptr || stage.retiredSplitter != nullptr)
                fail (s, "a free stage keeps a splitter");
        }

        if (s < numTopLevelSlots && (stage.parent != -1 || stage.depth != 0))
            fail (s, "a top-level slot has a parent or depth");
        // Depth 0 is the top level, so 0..2 allows three levels of racks.
        if (stage.depth < 0 || stage.depth > 2)
            fail (s, "depth outside 0..2");

        if (stage.type != 0)
        {
            if (stage.unit.instance != nullptr || stage.unit.hasPlugin.load())
                fail (s, "a rack's own unit holds a plug-in");
            if (stage.splitter == nullptr || stage.splitter->getStageType() != stage.type)
                fail (s, "a rack without a splitter of its type");
        }
        else if (stage.splitter != nullptr)
        {
            fail (s, "a plain stage keeps a splitter");
        }

        // Covers the full grid, not just the bands or branches a rack shows now, so a link left in
        // a removed band is still found.
        for (int b = 0; b < maxRackBranches; ++b)
            for (int p = 0; p < maxRackPositions; ++p)
            {
                const auto& u = stage.units[b][p];
                if (stage.type == 0 && (u.instance != nullptr || u.hasPlugin.load() || u.nestedStage >= 0))
                    fail (s, "a plain stage holds rack positions");
                if (u.nestedStage < 0)
                    continue;

                const int t = u.nestedStage;
                // Must come before the index is used: a bad value would read and write outside the
                // arrays.
                if (t < firstNestedStage || t >= firstBranchStage)
                {
                    fail (s, "a nested rack outside stages 16..39");
                    continue;
                }
                ++references[t];
                if (! st[t].inUse || st[t].parent != s || st[t].depth != stage.depth + 1)
                    fail (t, "a nested rack not in use, or with the wrong parent or depth");
                if (u.instance != nullptr || u.hasPlugin.load())
                    fail (s, "a nested-rack position also holds a plug-in");
            }

        if (stage.parallelPool != -1)
        {
            if (stage.type != (int) StageType::parallel)
                fail (s, "a pool held by a stage that is no parallel rack");
            if (stage.parallelPool < 0 || stage.parallelPool >= numParallelPools)
                fail (s, "a pool index outside 0..3");
            else if (poolOwner[stage.parallelPool] != -1)
                fail (s, "a pool held by two stages");
            else
                poolOwner[stage.parallelPool] = s;
        }
        else if (stage.type == (int) StageType::parallel)
        {
            fail (s, "a parallel rack without a pool");
        }
    }

    for (int t = firstNestedStage; t < firstBranchStage; ++t)
        if (references[t] > 1 || st[t].inUse != (references[t] == 1))
            fail (t, "a nested stage not held by exactly one position");

    for (int k = 0; k < numParallelPools; ++k)
        for (int j = 0; j < branchesPerPool; ++j)
        {
            const int b = firstBranchStage + branchesPerPool * k + j;
            const int owner = poolOwner[k];
            // The owner test comes first because an unheld pool has owner -1. Its stages then
            // count as inactive and must be free.
            const bool active = owner >= 0 && st[owner].branches[j].active;
            if (st[b].inUse != active)
                fail (b, "a branch stage whose use does not match its branch");
            // A branch takes its rack's depth unchanged, unlike a nested rack, which sits one
            // deeper.
            if (active && (st[b].parent != owner || st[b].depth != st[owner].depth || st[b].type != (int) StageType::simple))
                fail (b, "an active branch stage with the wrong parent, depth or type");
        }

    return found;
}

// Gives an empty text when there are no violations.
inline std::string describe (const std::vector<std::string>& violations)
{
    std::string text;
    for (const auto& v : violations)
        text += v + "\n";
    return text;
}
} // namespace pooltest

// The do/while makes the macro one statement, usable in an unbraced if. A failure is reported
// without ending the test.
#define EXPECT_POOL_SOUND(processor)                                           \
    do                                                                         \
    {                                                                          \
        const auto violations_ = pooltest::findViolations (processor);         \
        EXPECT_TRUE (violations_.empty()) << pooltest::describe (violations_); \
    } while (false)

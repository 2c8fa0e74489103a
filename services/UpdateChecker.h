#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace hx::update
{
/** The thread of one editor's update check: one check, then it ends. It is never killed:
    when the editor closes mid-transfer, retire() asks it to stop and hands it to a
    process-wide owner that deletes it once its run has ended. */
class UpdateChecker : public juce::Thread
{
public:
    UpdateChecker();
    /** Stops the thread, waiting up to 7000 ms. */
    ~UpdateChecker() override;

    void run() override;

    /** Set on the update thread when a new document was cached; the editor exchanges it. */
    std::atomic<juce::uint8> hasNewDocument{0};

    /** Starts the check at low priority when the address is set and the check is not off;
        true when it started. [message thread] */
    bool startIfEnabled();

    /** Asks the checker to stop and lets it go: deleted at once when its run ends within a
        moment, else by the process-wide owner when it does. Never waits long. [message thread] */
    static void retire (std::unique_ptr<UpdateChecker> checker);

    /** Checkers handed over and not yet deleted. [any thread] */
    static int getNumRetired();

private:
    std::atomic<bool> runEnded{false};
    friend class RetiredCheckers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};
} // namespace hx::update

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>

/** The once-a-day look for a newer release: a small JSON document fetched over HTTPS, checked,
    and kept as text in "update.settings" for the update notice. Everything here but the
    fetch is pure; a failed check is silent. */
namespace hx::update
{
/** The accepted document. */
struct UpdateInfo
{
    juce::String version, released, importance, minSupported;
    juce::StringArray notesFr, notesEn;
    juce::String downloadPageFr, downloadPageEn;
};

enum UpdateCheckResult : int
{
    checkOff = 0,
    checkNotDue = 1,
    checkBusy = 2,
    checkFailed = 3,
    checkCached = 4
};

/** The longest document accepted, in characters (and the most bytes ever received). */
constexpr int maxDocumentSize = 65536;
/** Deeper nesting is refused before the JSON parser sees it: the parser recurses. */
constexpr int maxJsonDepth = 32;

/** QUORVANE_UPDATE_URL when set and not empty, else the built-in address. [any thread] */
juce::String getUpdateUrl();
/** True only when QUORVANE_NO_UPDATE_CHECK is exactly "1". [any thread] */
bool isUpdateCheckDisabled();

/** "https://..." (any case), or the loopback address "http://127.0.0.1" ended there, by ":"
    or by "/": the only addresses fetched and the only download pages kept. */
bool isSecureOrLoopbackUrl (const juce::String& url);
/** A URL that may be handed to the desktop: https-or-loopback and made of the characters of
    RFC 3986 only (no quote, backslash, dollar, backtick, white space or control character). */
bool isAcceptedDownloadPage (const juce::String& url);
/** A redirect is followed only to an https-or-loopback address, and never from https to
    plain http. */
bool isAllowedRedirect (const juce::String& from, const juce::String& to);
/** True when arrays and objects nest deeper than maxDepth (strings are skipped). */
bool isJsonNestedDeeperThan (const juce::String& text, int maxDepth);

/** The body of an HTTP GET, or empty; status gets the final HTTP status (0 when nothing
    answered). Redirects (at most 3) are followed here so that each hop obeys the address rule
    and none goes from https to http. Reads in small chunks, asking abort between them.
    [update thread] */
juce::String fetchUpdateDocument (const juce::String& url, int& status, const std::function<bool()>& abort);

juce::StringArray readJsonStringArray (const juce::var& value);
/** out is assigned only when the text is an accepted document of the expected product. */
bool parseUpdateInfo (const juce::String& text, UpdateInfo& out, const juce::String& expectedProduct);
/** -1, 0 or 1; parts split at ".", each read as its leading digits, missing parts are 0. */
int compareVersions (const juce::String& a, const juce::String& b);

/** The update settings file as XML, private to the user, keys case-sensitive. The checker
    passes a delay of 0 (save on every change): a delayed save would run a timer from its thread. */
std::unique_ptr<juce::PropertiesFile> openUpdateSettings (const juce::File& file, int saveDelayMs = 3000);
juce::File getUpdateSettingsFile();

/** One check: off, not due, busy, failed, or a new document cached. busy is entered by
    compare-and-swap and always left. [update thread] */
UpdateCheckResult runUpdateCheck (const juce::String& url, const juce::File& settingsFile, juce::int64 nowMs,
    std::atomic<juce::uint8>& busy, const std::function<bool()>& abort);

/** The flag that lets one check run at a time in this process. */
std::atomic<juce::uint8>& getProcessBusyFlag() noexcept;
} // namespace hx::update

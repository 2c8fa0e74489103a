/*
 * Looks for a newer release about once a day and stores the accepted JSON text for later reading.
 * runUpdateCheck leads the way: it claims the busy flag, records the attempt in the settings file,
 * downloads through fetchUpdateDocument, tests the text with parseUpdateInfo and then writes it to
 * the same file. The busy flag and that settings file are the state that checks share, so the
 * attempt time has to be saved before the download starts. The address rules apply to the first
 * request, to redirects and to the download pages kept from the document.
 */
#include "services/UpdateCheck.h"

#include "common/DataFolder.h"
#include "common/platform/Environment.h"

namespace hx::update
{
namespace
{
constexpr const char* builtInUpdateUrl = "https://www.dravik.audio/quorvane/latest.json";
// The read limit covers the whole body, not a single read. It is tested between chunks, so one
// blocking read can run past it.
constexpr int connectTimeoutMs = 4000, readTimeoutMs = 8000, maxRedirects = 3;
constexpr int blockSize = 4096;
// A read returns only once its whole length has arrived: small reads keep a trickling
// server from holding the thread past an exit request.
constexpr int chunkSize = 64;
constexpr juce::int64 oneDayMs = 86400000;
// Counted in characters for one note; a longer note is cut, not refused.
constexpr int maxNoteLength = 400;

bool startsWithLoopbackHttp (const juce::String& url)
{
    const juce::String prefix ("http://127.0.0.1");
    if (! url.startsWith (prefix))
        return false;
    const auto next = url[prefix.length()];
    return next == 0 || next == ':' || next == '/';
}

bool isUriCharacter (juce::juce_wchar c)
{
    // Plain ASCII ranges, so an accented letter has to arrive percent-encoded.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Unreserved, reserved and the percent sign of RFC 3986, without the single quote: a
    // page address travels to a desktop helper that may hand it on to scripts.
    return juce::String ("-._~:/?#[]@!&()*+,;=%").containsChar (c);
}

juce::String readPage (const juce::var& pages, const char* language)
{
    // A missing language gives an empty string, which the page test refuses. A bad page therefore
    // costs its own link and not the whole document.
    const auto page = pages.getProperty (language, juce::var()).toString();
    return isAcceptedDownloadPage (page) ? page : juce::String();
}

juce::String resolveRedirect (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    if (target.startsWithChar ('/') && ! target.startsWith ("//"))
    {
        const juce::URL base (from);
        return base.getScheme() + "://" + base.getDomain() + (base.getPort() > 0 ? ":" + juce::String (base.getPort()) : juce::String()) + target;
    }
    return target;
}

bool isRedirectStatus (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

juce::String getUpdateUrl()
{
    const auto fromEnvironment = platform::getEnvironmentVariable ("QUORVANE_UPDATE_URL");
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (builtInUpdateUrl);
}

bool isUpdateCheckDisabled()
{
    return platform::getEnvironmentVariable ("QUORVANE_NO_UPDATE_CHECK") == "1";
}

bool isSecureOrLoopbackUrl (const juce::String& url)
{
    return url.startsWithIgnoreCase ("https://") || startsWithLoopbackHttp (url);
}

bool isAcceptedDownloadPage (const juce::String& url)
{
    if (! isSecureOrLoopbackUrl (url))
        return false;
    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isUriCharacter (*p))
            return false;
    return true;
}

bool isAllowedRedirect (const juce::String& from, const juce::String& to)
{
    // From https, even the loopback http address is refused, although it would do as a first
    // address. From loopback http, a step up to https is allowed.
    if (! isSecureOrLoopbackUrl (to))
        return false;
    // Once secure, always secure: a redirect may not fall back to plain HTTP.
    return ! from.startsWithIgnoreCase ("https://") || to.startsWithIgnoreCase ("https://");
}

bool isJsonNestedDeeperThan (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // An escape covers exactly one character, so an escaped quote stays inside the string
            // while a quote after two backslashes ends it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // A depth equal to the limit passes. With a limit of 1, {"a":"[["} is accepted because
            // its brackets are text, and {"a":[1]} is refused at the second opening.
            if (++depth > maxDepth)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

juce::String fetchUpdateDocument (const juce::String& address, int& status, const std::function<bool()>& abort)
{
    status = 0;
    juce::String url = address;
    std::unique_ptr<juce::InputStream> stream;

    // hop counts the redirects already followed. With a limit of 3 there are at most four
    // requests, and a redirect in the fourth answer ends the fetch.
    for (int hop = 0;; ++hop)
    {
        if (! isSecureOrLoopbackUrl (url))
            return {};

        juce::StringPairArray headers;
        int hopStatus = 0;
        // Automatic redirects are turned off so that the 3xx status and its Location header come
        // back here and can be judged.
        stream = juce::URL (url).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                        .withConnectionTimeoutMs (connectTimeoutMs)
                                                        .withNumRedirectsToFollow (0)
                                                        .withStatusCode (&hopStatus)
                                                        .withResponseHeaders (&headers));
        // The status is looked at before the stream, so a redirect is followed even when it came
        // without a stream.
        if (! isRedirectStatus (hopStatus))
        {
            if (stream == nullptr)
                return {};
            status = hopStatus;
            break;
        }

        stream.reset();
        if (hop >= maxRedirects || (abort && abort()))
            return {};

        const auto next = resolveRedirect (url, headers.getValue ("Location", {}));
        if (! isAllowedRedirect (url, next))
            return {};
        url = next;
    }

    if (status != 200)
        return {};

    // The time starts once the headers are in. The signed difference below survives the wrap of
    // the 32-bit counter: started at 4294967000 the deadline is 7704, and 100 ms later the
    // difference reads -7900, still in time.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) readTimeoutMs;
    juce::MemoryBlock body;
    char block[blockSize];

    // The limit is 16 full blocks, and another round follows only a full block, so the body stops
    // at exactly 65536 bytes and is not overshot.
    while ((int) body.getSize() < maxDocumentSize)
    {
        int filled = 0;
        bool ended = false;
        while (filled < blockSize)
        {
            // Giving up here leaves status at 200 with an empty text, so a caller must test the
            // text as well as the status.
            if (abort && abort())
                return {};
            if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) > 0)
                return {};
            // Short reads can leave less than a chunk free: at 4090 bytes filled, 6 are asked for.
            const int got = stream->read (block + filled, juce::jmin (chunkSize, blockSize - filled));
            if (got <= 0)
            {
                ended = true;
                break;
            }
            filled += got;
        }
        if (filled > 0)
            body.append (block, (size_t) filled);
        if (ended || stream->isExhausted())
            break;
    }

    if (body.isEmpty())
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize());
}

juce::StringArray readJsonStringArray (const juce::var& value)
{
    juce::StringArray result;
    // Anything but an array gives an empty list, and elements that are not strings are skipped,
    // not converted.
    if (const auto* array = value.getArray())
        for (const auto& element : *array)
            if (element.isString())
                result.add (element.toString().substring (0, maxNoteLength));
    return result;
}

bool parseUpdateInfo (const juce::String& text, UpdateInfo& out, const juce::String& expectedProduct)
{
    if (text.isEmpty() || text.length() > maxDocumentSize)
        return false;
    if (isJsonNestedDeeperThan (text, maxJsonDepth))
        return false;

    const auto document = juce::JSON::parse (text);
    if (! document.isObject())
        return false;

    const juce::Identifier product ("product");
    // A document that names no product is accepted. One that does must match in case too:
    // "Quorvane" is refused where "quorvane" is expected.
    if (document.hasProperty (product) && document[product].toString() != expectedProduct)
        return false;

    UpdateInfo info;
    info.version = document.getProperty ("version", juce::var()).toString().trim();
    if (info.version.isEmpty() || ! info.version.containsOnly ("0123456789.") || info.version.startsWithChar ('.') || info.version.endsWithChar ('.'))
        return false;

    // These three are optional and taken as they come; a missing one is left empty.
    info.released = document.getProperty ("released", juce::var()).toString();
    info.importance = document.getProperty ("importance", juce::var()).toString();
    info.minSupported = document.getProperty ("minSupported", juce::var()).toString();

    const auto notes = document.getProperty ("notes", juce::var());
    if (notes.isObject())
    {
        info.notesFr = readJsonStringArray (notes.getProperty ("fr", juce::var()));
        info.notesEn = readJsonStringArray (notes.getProperty ("en", juce::var()));
    }

    const auto pages = document.getProperty ("downloadPage", juce::var());
    if (pages.isObject())
    {
        info.downloadPageFr = readPage (pages, "fr");
        info.downloadPageEn = readPage (pages, "en");
    }

    out = info;
    return true;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    // Parts compare as numbers: "0.9.15" is older than "0.10" because 9 is less than 10, and "1"
    // equals "1.0".
    juce::StringArray left, right;
    left.addTokens (a.trim(), ".", {});
    right.addTokens (b.trim(), ".", {});

    const auto partValue = [] (const juce::StringArray& parts, int i) -> juce::int64
    {
        if (i >= parts.size())
            return 0;
        juce::int64 value = 0;
        // The cap at 2^50 leaves room for the next multiplication by ten in 64 bits, so a very
        // long digit run cannot overflow. Parts beyond the cap compare as equal.
        for (auto p = parts[i].getCharPointer(); ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p); ++p)
            value = juce::jmin<juce::int64> (value * 10 + (*p - '0'), (juce::int64) 1 << 50);
        return value;
    };

    for (int i = 0; i < juce::jmax (left.size(), right.size()); ++i)
    {
        const auto x = partValue (left, i), y = partValue (right, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::unique_ptr<juce::PropertiesFile> openUpdateSettings (const juce::File& file, int saveDelayMs)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = saveDelayMs;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

juce::File getUpdateSettingsFile()
{
    return getAppDataFolder().getChildFile ("update.settings");
}

UpdateCheckResult runUpdateCheck (const juce::String& url, const juce::File& settingsFile, juce::int64 nowMs,
    std::atomic<juce::uint8>& busy, const std::function<bool()>& abort)
{
    if (url.isEmpty() || isUpdateCheckDisabled())
        return checkOff;

    juce::uint8 idle = 0;
    if (! busy.compare_exchange_strong (idle, 1))
        return checkBusy;
    // Made only after the flag was won, so a caller that found it busy cannot clear it for the one
    // running. It also clears the flag when an exception passes through.
    const juce::ScopeGuard leave{[&busy]
        { busy.store (0); }};

    {
        // This object ends with the block. The one opened after the transfer reads the file afresh
        // and so starts from its current content.
        auto settings = openUpdateSettings (settingsFile, 0);
        const auto last = settings->getValue ("lastAttemptMs").getLargeIntValue();
        // A missing or unreadable time counts as 0 and is due. So is a time in the future, or a
        // clock set back would block checks until it caught up. Exactly 86400000 ms is due,
        // 86399999 is not.
        const bool due = last < 1 || nowMs < last || nowMs - last > oneDayMs - 1;
        if (! due)
            return checkNotDue;

        // Saved before the network is touched: a failed attempt waits for the next day too.
        settings->setValue ("lastAttemptMs", juce::String (nowMs));
        settings->saveIfNeeded();
    }

    // Tested after the attempt was saved, so a refused address also waits for the next day.
    if (! isSecureOrLoopbackUrl (url))
        return checkFailed;

    int status = 0;
    const auto text = fetchUpdateDocument (url, status, abort);
    // Parsed just to prove the text acceptable; the raw text is what gets stored. On failure the
    // earlier cached document stays in place.
    UpdateInfo scratch;
    if (status != 200 || ! parseUpdateInfo (text, scratch, "quorvane"))
        return checkFailed;

    auto settings = openUpdateSettings (settingsFile, 0);
    settings->setValue ("cachedLatest", text);
    settings->saveIfNeeded();
    return checkCached;
}

std::atomic<juce::uint8>& getProcessBusyFlag() noexcept
{
    static std::atomic<juce::uint8> busy{0};
    return busy;
}
} // namespace hx::update

// The VST3 entry points are JUCE's own wrapper, with one change on Linux: JUCE's plug-in
// message thread opens the X display as soon as the module is instantiated, so a DAW that
// only runs the processor (a render, a scan, a server without DISPLAY) would still reach for
// an X server (":0", then TCP). Here the display is opened by the first window the editor
// shows, on the message thread, as in any JUCE program that opens windows lazily.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_core/system/juce_CompilerWarnings.h>

#if JucePlugin_Build_VST3 && (JUCE_LINUX || JUCE_BSD)
 // The wrapper's own first includes, in its order, so that nothing reads differently when
 // it includes them again.
 #if JUCE_PLUGINHOST_VST3
  #undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
  #define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
 #endif
 #include <juce_audio_processors/format_types/juce_VST3Headers.h>
 #undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_audio_plugin_client/juce_audio_plugin_client.h>

namespace juce
{
/** What the wrapper's message thread calls instead of creating the window system: nothing.
    Any other use of the window system inside the wrapper fails to compile against it. */
struct WindowSystemOpenedByTheEditor
{
    static void getInstance() noexcept {}
};
} // namespace juce

 #define XWindowSystem WindowSystemOpenedByTheEditor
#endif

#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>

#undef XWindowSystem

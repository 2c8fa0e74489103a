# Compiles the JUCE modules once, into one static library that the plug-in, the isolated
# host, the test plug-ins and the tests all link. Every JUCE configuration macro is set
# here and nowhere else, so that every user sees the same JUCE.

set (QUORVANE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_processors juce_audio_devices juce_audio_formats juce_audio_utils)

# Debian builds JUCE without its bundled codecs: they come from the system, and are listed
# here so that they follow the JUCE library on every link line.
pkg_check_modules (QV_CODECS REQUIRED IMPORTED_TARGET zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

set (QUORVANE_JUCE_DEFINITIONS
    JUCE_USE_CURL=1
    JUCE_WEB_BROWSER=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_JACK=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

add_library (quorvane_juce STATIC)
target_link_libraries (quorvane_juce PUBLIC PkgConfig::QV_CODECS juce::pkgconfig_JUCE_CURL_LINUX_DEPS)

foreach (module IN LISTS QUORVANE_JUCE_MODULES)
    target_link_libraries (quorvane_juce PRIVATE juce::${module})
    target_include_directories (quorvane_juce INTERFACE $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions (quorvane_juce INTERFACE $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

target_compile_definitions (quorvane_juce PUBLIC ${QUORVANE_JUCE_DEFINITIONS})
target_link_libraries (quorvane_juce PRIVATE juce::juce_recommended_config_flags)
set_target_properties (quorvane_juce PROPERTIES POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

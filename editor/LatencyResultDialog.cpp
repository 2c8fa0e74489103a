/*
 * Turns the result of a latency measurement into one of three asynchronous message boxes: failure,
 * agreement or a question. The question box carries its own callback object with the processor
 * pointer, its alive token, the plug-in description and the measured value, so the answer does not
 * depend on the dialog object that asked.
 */
#include "editor/LatencyResultDialog.h"

LatencyResultDialog::LatencyResultDialog (PluginProcessor& p, juce::PluginDescription d)
    : processor (&p), alive (p.getAliveToken()), description (std::move (d))
{
}

juce::String LatencyResultDialog::questionText (const juce::String& name, int declared, int measured)
{
    return name + juce::String::fromUTF8 (" déclare ") + juce::String (declared)
           + juce::String::fromUTF8 (" échantillons ; la mesure (bruit rose et intercorrélation, état actuel du plug-in) donne ") + juce::String (measured)
           + juce::String::fromUTF8 (". Utiliser la valeur mesurée pour tous les emplacements de ce plug-in ? (réglage mémorisé pour cet ordinateur ; sans effet sur le plug-in lui-même)");
}

void LatencyResultDialog::show (int declared, int measured) const
{
    // Must come before the comparison: a negative result differs from the declared latency and
    // would otherwise be offered as a value to use.
    if (measured < 0)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Latence",
            juce::String::fromUTF8 ("Mesure impossible : la sortie du plug-in ne ressemble pas assez au bruit rose envoyé (ou le plug-in a échoué)."), "OK");
        return;
    }
    if (measured == declared)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Latence",
            juce::String::fromUTF8 ("Latence mesurée : ") + juce::String (measured) + juce::String::fromUTF8 (" échantillons, identique à la valeur déclarée. Rien à corriger."), "OK");
        return;
    }
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Latence", questionText (description.name, declared, measured),
        juce::String::fromUTF8 ("Utiliser la valeur mesurée"), "Annuler", nullptr,
        juce::ModalCallbackFunction::create (LatencyFixCallback{processor, alive, description, measured}));
}

void LatencyResultDialog::LatencyFixCallback::operator() (int result) const
{
    // The box can outlive the processor, so the token is tested before the raw pointer is used.
    if (result == 1 && ! alive.expired())
        processor->setLatencyFix (description, measured);
}

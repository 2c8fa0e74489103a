/*
 * Writes the shown measurement as a semicolon-separated table and the panel's picture as a PNG
 * with the same base name. exportCurve() freezes a copy of the record and asks for a file,
 * writeAnalysisFiles() settles the extension and asks before replacing files the dialog did not
 * name, and finishExport() writes both files and reports in the status line. The questions are
 * answered asynchronously, so the callbacks share ownership of the frozen record and reach the
 * panel through a SafePointer.
 */
#include "analysis/AnalysisPanel.h"

#include "common/platform/SpecialFolders.h"
#include "editor/Formatters.h"

namespace
{
// An index past the end of a curve gives 0, so curves shorter than the frequency grid still yield
// complete rows.
juce::String field (const std::vector<float>& curve, size_t i, int decimals)
{
    const double v = i < curve.size() ? (double) curve[i] : 0.0;
    // Beyond the fixed range and for non-finite values the general form is the only honest one.
    if (! std::isfinite (v) || std::abs (v) >= 1.0e20)
        return juce::String (v);
    return formatFixed (v, decimals);
}

/** Writes bytes into a hidden temporary file beside target and moves it over target only when
    every byte went out, so a failed write leaves the old file as it was. */
bool replaceFileWith (const juce::File& target, const void* data, size_t size, bool skipCarriageReturns)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        // The stream lives in its own block so that it is closed before the move below; Windows
        // refuses to move a file that is still open.
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (out.openedOk())
        {
            written = true;
            const auto* bytes = static_cast<const char*> (data);
            // The loop stops at the first byte that fails to go out, and written then stays false
            // down to the return.
            for (size_t i = 0; i < size && written; ++i)
                if (! (skipCarriageReturns && bytes[i] == '\r'))
                    written = out.writeByte (bytes[i]);
            out.flush();
            // writeByte() mostly fills the 16384-byte buffer, so a full disk may show up only at
            // the flush; the stream's status has to be read after it.
            written = written && out.getStatus().wasOk();
        }
    }
    return written && temp.overwriteTargetFileWithTemporary();
}
} // namespace

// The rows follow r.freq. The excess flag changes just the two column names, so the caller has to
// pass a record whose pure delay is already removed.
juce::String PluginEditor::AnalysisPanel::makeCsvText (const AnalysisResult& r, bool excess)
{
    juce::String text (excess ? "frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_excedentaire_deg;delai_groupe_excedentaire_ms;coherence\n"
                              : "frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_deg;delai_groupe_ms;coherence\n");
    text.preallocateBytes (r.freq.size() * 64 + 128);
    for (size_t i = 0; i < r.freq.size(); ++i)
        text << field (r.freq, i, 2) << ';' << field (r.in, i, 3) << ';' << field (r.out, i, 3) << ';' << field (r.mag, i, 3) << ';'
             << field (r.ph, i, 3) << ';' << field (r.gd, i, 4) << ';' << field (r.coh, i, 3) << '\n';
    return text;
}

void PluginEditor::AnalysisPanel::exportCurve()
{
    const auto& source = displayResult.valid ? displayResult : engine().getCurrentResult();
    if (! source.valid || source.freq.empty())
    {
        processor.setStatusMessage (juce::String::fromUTF8 ("Rien à exporter : aucune mesure pour l'instant."));
        return;
    }
    // This is the condition under which paint() draws excess phase, so the table holds the kind of
    // phase seen on screen.
    const bool excess = tab() == 1 && processor.anPhaseView == 0 && ! isDeltaActive();
    // Frozen now: the file holds the measurement of the moment of the click.
    auto result = std::make_shared<AnalysisResult> (excess ? source.withoutPureDelay() : source);
    const auto defaultFile = platform::getDocumentsFolder().getChildFile ("Quorvane_analyse.csv");

    juce::Component::SafePointer<AnalysisPanel> safe (this);
    auto done = [safe, excess, result] (const juce::File& chosen)
    {
        if (safe != nullptr && chosen != juce::File())
            safe->writeAnalysisFiles (chosen, excess, *result);
    };
    if (chooseExportFile)
    {
        chooseExportFile (defaultFile, done);
        return;
    }
    // launchAsync() returns at once, and the chooser must outlive the dialog, hence the member.
    exportChooser = std::make_unique<juce::FileChooser> (juce::String::fromUTF8 ("Exporter la courbe d'analyse"), defaultFile, "*.csv");
    exportChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
        [done] (const juce::FileChooser& chooser) { done (chooser.getResult()); });
}

void PluginEditor::AnalysisPanel::writeAnalysisFiles (const juce::File& chosen, bool excess, const AnalysisResult& result)
{
    const auto csv = chosen.withFileExtension ("csv");
    // The dialog only asked about the name typed; under a replaced extension other files
    // would be overwritten without a word.
    juce::Array<juce::File> unasked;
    // Typing "a.txt" gives csv = "a.csv"; if "a.csv" or "a.png" exists, it is listed here and
    // asked about.
    if (csv != chosen)
        for (const auto& f : {csv, chosen.withFileExtension ("png")})
            if (f != chosen && f.existsAsFile())
                unasked.add (f);
    if (unasked.isEmpty())
    {
        finishExport (csv, excess, result);
        return;
    }

    // The reference may be gone by the time the question is answered, so the answer carries its
    // own copy.
    auto copy = std::make_shared<AnalysisResult> (result);
    juce::Component::SafePointer<AnalysisPanel> safe (this);
    auto answer = [safe, csv, excess, copy] (bool replace)
    {
        if (safe != nullptr && replace)
            safe->finishExport (csv, excess, *copy);
    };
    if (askOverwrite)
    {
        askOverwrite (unasked, answer);
        return;
    }
    juce::StringArray names;
    for (const auto& f : unasked)
        names.add (f.getFileName());
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, juce::String::fromUTF8 ("Exporter la courbe d'analyse"),
        juce::String::fromUTF8 ("Remplacer les fichiers existants ?\n") + names.joinIntoString ("\n"), "Remplacer", "Annuler", this,
        juce::ModalCallbackFunction::create ([answer] (int r) { answer (r != 0); }));
}

void PluginEditor::AnalysisPanel::finishExport (const juce::File& csv, bool excess, const AnalysisResult& result)
{
    const auto text = makeCsvText (result, excess);
    const auto bytes = text.toUTF8();
    // sizeInBytes() counts the terminating null, which must not land in the file. Dropping
    // carriage returns keeps the "\n" line ends.
    const bool csvWritten = replaceFileWith (csv, bytes.getAddress(), bytes.sizeInBytes() - 1, true);

    // At scale 2 paint() bypasses its cached backdrop and draws the grid directly, so the picture
    // is not an enlarged bitmap.
    const auto picture = createComponentSnapshot (getLocalBounds(), true, 2.0f);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    const bool pngWritten = format.writeImageToStream (picture, png) && replaceFileWith (csv.withFileExtension ("png"), png.getData(), png.getDataSize(), false);

    // The table decides between success and failure; a failed picture just drops " + .png" from
    // the message.
    if (csvWritten)
        processor.setStatusMessage (juce::String::fromUTF8 ("Courbe exportée : ") + csv.getFileName() + (pngWritten ? " + .png" : ""));
    else
        processor.setStatusMessage (juce::String::fromUTF8 ("Export impossible (écriture refusée)."));
}

/*
 * Maps one snapshot of the model's flags, outdated count and hold reasons to the toolbar's face,
 * what fills its right end, which buttons are greyed and the texts they carry; the button-text
 * functions return fixed values. Each function reads only its argument, so a caller may call them
 * in any order on every refresh. A running queue outranks a scan in both the face and the right
 * end. The pause functions take the paused flag alone.
 */
#include "workshop/ToolbarRules.h"

namespace ToolbarRules {

Face face(const Inputs &in)
{
    // Tested first, so with both flags set the face is updating, not scanning.
    if (in.isUpdating)
        return Face::updating;
    return in.isScanning ? Face::scanning : Face::idle;
}

RightEnd rightEnd(const Inputs &in)
{
    // The queue's controls win even with nothing outdated; otherwise a count of 3 gives updateAll
    // and 0 gives nothing.
    if (in.isUpdating)
        return RightEnd::queueControls;
    return in.outdatedCount > 0 ? RightEnd::updateAll : RightEnd::nothing;
}

bool scanDisabled(const Inputs &in)
{
    // Only whether a reason is present counts, whatever its text.
    return in.scanHold.has_value();
}

bool updateAllDisabled(const Inputs &in)
{
    return in.updateRunHold.has_value();
}

bool scanShowsTitle(const Inputs &in)
{
    return !in.isUpdating;
}

QString badgeText(const Inputs &in)
{
    // A count of 0 gives an empty string, so the badge shows nothing; 12 gives "12".
    return in.outdatedCount > 0 ? QString::number(in.outdatedCount) : QString();
}

QString scanHelp(const Inputs &in)
{
    // The hold reason replaces the default whole, so the tooltip says why Scan is greyed.
    return in.scanHold.value_or(QStringLiteral("Scan for updates"));
}

QString scanHint(const Inputs &in)
{
    return in.scanHold.value_or(QStringLiteral("Scan the library for available updates"));
}

QString updateAllHelp(const Inputs &in)
{
    return in.updateRunHold.value_or(QStringLiteral("Start updating all outdated apps"));
}

QString pauseSymbol(bool paused)
{
    // While paused the button resumes, so it shows the play symbol.
    return paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
}

QString pauseWord(bool paused)
{
    return paused ? QStringLiteral("resume") : QStringLiteral("pause");
}

QString pauseHelp(bool paused)
{
    return paused ? QStringLiteral("Resume the queue") : QStringLiteral("Pause after the current app finishes");
}

QString pauseLabel(bool paused)
{
    return paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

QString pauseHint(bool paused)
{
    return paused ? QStringLiteral("Resume the update queue")
                  : QStringLiteral("Pause the update queue after the current app finishes");
}

ButtonTexts workshopButton()
{
    // The braces fill ButtonTexts in declaration order: symbol, help, label, identifier, hint.
    return {QStringLiteral("wrench.and.screwdriver"),
            QStringLiteral("Workshop environment — permissions, agents, extensions"), QStringLiteral("Workshop"),
            QStringLiteral("toolbar-workshop"), QStringLiteral("Open settings for permissions, agents, and extensions")};
}

ButtonTexts diagnosticsButton()
{
    return {QStringLiteral("stethoscope"), QStringLiteral("Diagnostics — DB state, scan logs, force scan"),
            QStringLiteral("Diagnostics"), QStringLiteral("toolbar-diagnostics"),
            QStringLiteral("Open diagnostics for database state, scan logs, and forced scans")};
}

ButtonTexts progressButton()
{
    return {QStringLiteral("list.bullet.rectangle"), QStringLiteral("Progress — reopen the update progress window"),
            QStringLiteral("Progress"), QStringLiteral("toolbar-progress"),
            QStringLiteral("Reopen the update progress window")};
}

ButtonTexts skipButton()
{
    return {QStringLiteral("forward.fill"), QStringLiteral("Skip — skip the app currently being updated"),
            QStringLiteral("Skip"), QStringLiteral("toolbar-skip"),
            QStringLiteral("Skip the app currently being updated")};
}

ButtonTexts stopButton()
{
    return {QStringLiteral("stop.fill"), QStringLiteral("Stop — abort the whole queue; remaining apps become skipped"),
            QStringLiteral("Stop"), QStringLiteral("toolbar-stop"), QStringLiteral("Abort the whole update queue")};
}

QString scanningText()
{
    return QStringLiteral("Scanning...");
}

QString scanningHint()
{
    return QStringLiteral("Library refreshes when the scan finishes.");
}

} // namespace ToolbarRules

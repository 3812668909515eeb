#pragma once

#include "sheets/UpdateFlowView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class AppModel;
class Announcer;

// An update run as a listener hears it, wherever the run was started and
// whether its sheet shows or not: its start, how far it has got (at most once
// per interval, and only when an app got through since), a pause and a
// resume, a Stop as it is asked for, and its end with the sheet's closing
// line ("All done." and what came of it). Everything is said through an
// Announcer.
class UpdateRunAnnouncer : public QObject {
    Q_OBJECT

public:
    UpdateRunAnnouncer(AppModel *model, Announcer *announcer, QObject *parent = nullptr);

    // How often progress is said at most while a run goes on.
    static constexpr int kProgressIntervalMs = 10000;

    // --- Rules, each a pure function ---
    // How far the run has got, truly: "Updated 3 of 12 apps." while every
    // app through was updated, else "Finished 5 of 12 apps, 3 updated."
    static QString progressText(qsizetype updated, qsizetype finished, qsizetype total);
    // "Skipped Kettle."
    static QString skippedText(const QString &appName);
    // "Stopping the update queue."
    static QString stoppingText();
    // The sheet's own closing words: "All done." and the completion line;
    // a line that sends the reader to the details above (as its record
    // says) says where they are: the sheet's list while the sheet shows;
    // else no list is there to see, and the line names the apps it means
    // (`problemApps`, at most five by name), whose cards tell what became of
    // each.
    static QString endText(const QString &subtitle, const UpdateFlowView::Closing &completion, bool sheetShown = true,
                           const QStringList &problemApps = {});
    // The completion line as said while the sheet shows it: one that sends
    // the reader to the details above is followed by where they are.
    static QString shownCompletionText(const UpdateFlowView::Closing &completion);
    // "The details are in the update sheet's list, Apps in this run."
    static QString detailsPlace();
    // "Their cards in the Workshop say what happened." ("Its card …" for one)
    static QString cardsPlace(qsizetype apps);
    // Whether the update-run sheet shows now (the window that shows it
    // tells; without it, none does).
    void setSheetShown(std::function<bool()> sheetShown) { m_sheetShown = std::move(sheetShown); }

    // Says how far the run has got, when an app got through since it was
    // last said (the progress timer calls it; tests call it in its place).
    void sayProgress();
    bool isSayingProgress() const { return m_progress.isActive(); }

private:
    void updatingChanged();
    void pausedChanged();
    void stateChanged(const QString &bundleId);

    QPointer<AppModel> m_model;
    QPointer<Announcer> m_announcer;
    std::function<bool()> m_sheetShown;
    QTimer m_progress;
    bool m_running = false;
    bool m_paused = false;
    bool m_stopping = false;
    QStringList m_skipping; // the apps a Skip went out for, until each is through
    qsizetype m_saidFinished = 0;
};

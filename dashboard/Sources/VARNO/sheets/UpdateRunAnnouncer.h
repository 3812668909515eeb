#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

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
    // "Updated 3 of 12 apps."
    static QString progressText(qsizetype finished, qsizetype total);
    // "Skipped Kettle."
    static QString skippedText(const QString &appName);
    // "Stopping the update queue."
    static QString stoppingText();
    // The sheet's own closing words: "All done." and the completion line;
    // a line that sends the reader to the details above says where they are.
    static QString endText(const QString &subtitle, const QString &completion);
    // "The details are in the update sheet's list, Apps in this run."
    static QString detailsPlace();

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
    QTimer m_progress;
    bool m_running = false;
    bool m_paused = false;
    bool m_stopping = false;
    QStringList m_skipping; // the apps a Skip went out for, until each is through
    qsizetype m_saidFinished = 0;
};

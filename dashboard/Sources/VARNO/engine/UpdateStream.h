#pragma once

#include "engine/UpdateEvent.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QProcess;

// A streamed run that the app ended after Stop: the engine was still running
// once Stop's grace had passed (it ignored the word, or hung) and was asked
// to terminate, then killed. Its description is UpdateStream::
// stopUnansweredText() alone: the person asked for the end, and nothing of
// the engine's timed out.
class UpdateStoppedError : public std::runtime_error {
public:
    UpdateStoppedError();
    QString errorDescription() const;
};

// The control channel of one running update stream: writes the control words
// ("pause", "resume", "skip", "abort") to the engine's standard input, each
// followed by a line feed, in the order they were sent. Nothing is reported
// back; the engine confirms a pause or a resume with its own events. Once the
// run has ended, words go nowhere.
class UpdateQueueController {
public:
    ~UpdateQueueController();
    UpdateQueueController(const UpdateQueueController &) = delete;
    UpdateQueueController &operator=(const UpdateQueueController &) = delete;

    // May be called from any thread; returns at once.
    void send(const QString &word);

private:
    friend class UpdateStream;
    explicit UpdateQueueController(QProcess *process);
    // The run has ended and closed the engine's standard input.
    void close();

    QMutex m_mutex;
    QPointer<QProcess> m_process;
    bool m_closed = false;
    // Told on the engine's thread as "abort" goes out to a running engine.
    std::function<void()> m_onAbort;
};

// A streamed update run: the engine's "update" command as a child process
// whose standard error carries one JSON event per line, delivered in order on
// the GUI thread, with control words on its standard input, a watchdog that
// ends an engine silent for too long, a bound on the time from Stop to the
// run's end, and the update log for every line that is not an event.
class UpdateStream {
public:
    UpdateStream() = delete;

    using ControllerHandler = std::function<void(std::shared_ptr<UpdateQueueController>)>;
    using EventHandler = std::function<void(const UpdateEvent &)>;
    // Runs around the delivery of the events one read of standard error
    // brought (a burst may bring hundreds): it calls `deliver` once, and what
    // it holds spans those events (the model tells them to its views as one
    // change).
    using ReadScope = std::function<void(const std::function<void()> &deliver)>;

    // Standard output kept for a failure message.
    static constexpr qsizetype stdoutCap = 1048576;
    // Bytes of the engine's free text that one run leaves in the update log
    // (time stamps included): its first and its last lines, about half of it
    // each, with a line between that counts the lines left out. Every line is
    // written as it comes; those that no longer fit are taken out again.
    static constexpr qint64 logBudget = 131072;
    // The exit code a run fails with when the watchdog ended it.
    static constexpr qint32 timeoutExitCode = -1;

    // The run's clocks. The defaults are the app's; tests shorten them.
    struct Tuning {
        // Seconds of stderr silence after which the engine is ended; only a
        // strictly longer silence counts, and none while the engine reports
        // the queue paused (between "queue_paused" and its next event). The
        // watchdog reads it at each look: a change holds for a run under way.
        double watchdogThreshold = 300.0;
        // How often the watchdog looks.
        int watchdogPollMs = 1000;
        // After a termination request (the watchdog's, or Stop's once its
        // grace has passed), how long an engine that ignores it may go on
        // before it is killed.
        int killGraceMs = 10000;
        // After Stop (the control word "abort"), how long the engine may go
        // on, whatever it sends meanwhile (an engine that ignores the word
        // may go on reporting progress): one still running then is asked to
        // terminate and, after killGraceMs, killed, as the watchdog ends one.
        // The run then fails with UpdateStoppedError, unless the engine had
        // already reported the queue's end.
        int stopAnswerMs = 5000;
        // The update log; nothing = ~/Library/Logs/VARNO/update.err.
        std::optional<QString> logPath;
    };
    static Tuning tuning();
    static void setTuning(const Tuning &tuning);

    // Runs `update` (with "--only" and the ids when `only` is not empty) with
    // VARNO_EVENTS=1 and VARNO_QUIET=1. Call on the GUI thread. onController
    // gets the run's controller once, before any event; onEvent gets each
    // event in order, on the GUI thread; the stream reads on only once it
    // returns; onRead, when given, wraps the events of each read. Returns
    // when the engine exited with status 0. Throws the VARNOProcess builder's
    // errors, ProcessLaunchError when the child cannot start,
    // EngineArgumentError for an id that reads as an option,
    // UpdateStoppedError when the run was ended after Stop, and
    // VARNOError::processFailure for a failed run: status -1 with the time-out
    // text when the watchdog ended it, else the exit status with the tail of
    // what the engine wrote.
    static QCoro::Task<void> streamUpdate(QStringList only, ControllerHandler onController, EventHandler onEvent,
                                          ReadScope onRead = {});

    // The engine's argument vector for `only`.
    static QStringList arguments(const QStringList &only);
    // The variables set for the engine on top of its usual environment.
    static QHash<QString, QString> environment();

    // One JSON object of the stream as an event, or nothing.
    static std::optional<UpdateEvent> decodeEvent(const QJsonObject &object);

    // The failure text of a run that exited with a non-zero status: the
    // non-empty tail lines, else the standard output, else a fixed sentence.
    static QString renderStreamFailure(const QStringList &stderrLines, const QByteArray &stdoutData);

    // The failure text of a run that the watchdog ended.
    static QString timeoutText(double thresholdSeconds);
    // The failure text of a run ended because the engine did not answer Stop.
    static QString stopUnansweredText();
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppModel;
class Announcer;

// What comes of an action a person starts outside an update run, said once
// through an Announcer in the words the screen shows, wherever the focus is:
// an app's own update (its card's new name: "Kettle, Update failed, …") and a
// scan (the status bar: "Brusk app check: just now. Tracked: 25, …"). A
// scan that fails raises its alert, which a screen reader reads itself.
class OutcomeAnnouncer : public QObject {
    Q_OBJECT

public:
    OutcomeAnnouncer(AppModel *model, Announcer *announcer, QObject *parent = nullptr);

    // --- Rules, each a pure function of the model ---
    // The card of `bundleId` as a screen reader names it now.
    static QString updateOutcome(const AppModel &model, const QString &bundleId);
    // The status bar's line and its counts, as it shows them now.
    static QString scanOutcome(const AppModel &model);
    // Whether another view tells of the scan itself now (the first run's
    // guide, whose steps and summary are said as they show).
    void setScanToldElsewhere(std::function<bool()> told) { m_scanToldElsewhere = std::move(told); }

private:
    void singleUpdateChanged();
    void scanningChanged();

    QPointer<AppModel> m_model;
    QPointer<Announcer> m_announcer;
    std::function<bool()> m_scanToldElsewhere;
    QString m_updating; // the app whose own update runs
    bool m_scanning = false;
};

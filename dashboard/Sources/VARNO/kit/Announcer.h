#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

// Says a sentence to a screen reader without moving the keyboard focus: what
// a view tells everyone by showing it (a run's progress, its end, a step of
// the first run) reaches a listener too.
//
// Qt 6.4 has no call for this on Linux. What Orca presents of its own accord
// from another toolkit's app is a notification that comes into view: each
// sentence is an empty, zero-sized widget of its own with the notification
// role, named with the sentence from the start, which comes into view once
// (the AT-SPI bridge turns that into object:state-changed:showing, which Orca
// speaks as "notification" and the sentence). It draws nothing and takes no
// focus.
//
// To assistive technology a notification is the application's, wherever its
// widget lives: a screen reader reads a notification inside a dialog after
// the dialog's name and the texts it shows that belong to no control, so
// what a sheet says of a result it also shows would be heard twice.
//
// A screen reader reads a notification's sentence when it takes the event
// off its queue, which on a busy machine is a while after, and it takes a
// second showing of an object still queued for a repeat it may drop. So no
// notification ever says a second sentence or loses its own: each sentence
// lives on, unchanged and in view, until a number of later ones have been
// said (the oldest then goes), also when the view that said it goes first
// (the first run's overlay as the Workshop opens): it lives in the view's
// window.
class Announcer : public QWidget {
    Q_OBJECT

public:
    explicit Announcer(QWidget *parent);

    // Says `text` now; an empty text says nothing.
    void announce(const QString &text);
    // The last sentence said, for tests.
    QString lastAnnouncementForTesting() const { return m_last; }
    // The notification that said it, for tests.
    QWidget *lastVoiceForTesting() const { return m_voices.isEmpty() ? nullptr : m_voices.constLast().data(); }

    // What this notification says: its one sentence (empty for the
    // announcer itself, which never shows).
    QString sentence() const { return m_sentence; }

    // How many of an announcer's sentences stay in view.
    static constexpr int kSentencesKept = 8;

Q_SIGNALS:
    void announced(const QString &text);

private:
    // One sentence's notification.
    Announcer(QWidget *parent, const QString &sentence);

    QString m_last;
    QString m_sentence;
    QList<QPointer<Announcer>> m_voices; // the sentences in view, oldest first
};

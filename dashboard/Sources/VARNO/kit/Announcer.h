#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// Says a sentence to a screen reader without moving the keyboard focus: what
// a view tells everyone by showing it (a run's progress, its end, a step of
// the first run) reaches a listener too.
//
// Qt 6.4 has no call for this on Linux. What Orca presents of its own accord
// from another toolkit's app is a notification that comes into view: the
// announcer is an empty, zero-sized child widget with the notification role
// whose name is the sentence, and each announce() sets that name and tells
// assistive technology the notification is showing (the AT-SPI bridge turns
// that into object:state-changed:showing, which Orca speaks as "notification"
// and the sentence). It draws nothing and takes no focus.
//
// A screen reader reads a notification's sentence when it takes the event off
// its queue, which on a busy machine is a while after: a sentence said right
// after another (Stop, and the run's end a moment later) would have taken
// the first one's place by then. Sentences one after the other are said by
// two notifications in turn, a second one made beside the first.
class Announcer : public QWidget {
    Q_OBJECT

public:
    explicit Announcer(QWidget *parent);

    // Says `text` now; an empty text says nothing.
    void announce(const QString &text);
    // The last sentence said, for tests.
    QString lastAnnouncement() const { return m_last; }
    // The notification that said it (this one, or the second), for tests.
    QWidget *lastVoice() const { return m_lastVoice; }

Q_SIGNALS:
    void announced(const QString &text);

private:
    // The second notification, beside the first.
    Announcer(QWidget *parent, bool second);
    void say(const QString &text);

    QString m_last;
    QPointer<Announcer> m_second; // says every other sentence
    QPointer<QWidget> m_lastVoice;
    bool m_secondNext = false;
    bool m_isSecond = false;
};

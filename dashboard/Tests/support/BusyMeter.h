#pragma once

// How long the GUI thread is busy at a stretch, for the tests that bound it
// and for the benchmarks that report it. Header-only, Qt Core alone.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QTimer>

#include <ctime>
#include <functional>

#include <sys/resource.h>

namespace VarnoTest {

// The processor time the calling thread has used.
inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the calling thread has used so far, as the kernel counts it.
struct ThreadUse {
    qint64 cpuNs = 0;    // processor time
    qint64 systemNs = 0; // of which in the kernel, on the thread's behalf
    qint64 pageFaults = 0;
    qint64 sleeps = 0;      // times it waited for something (a lock, a read)
    qint64 preemptions = 0; // times the processor was taken from it

    static ThreadUse now()
    {
        ThreadUse use;
        use.cpuNs = threadCpuNs();
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0) {
            use.systemNs = qint64(usage.ru_stime.tv_sec) * 1000000000 + qint64(usage.ru_stime.tv_usec) * 1000;
            use.pageFaults = usage.ru_minflt + usage.ru_majflt;
            use.sleeps = usage.ru_nvcsw;
            use.preemptions = usage.ru_nivcsw;
        }
        return use;
    }

    ThreadUse since(const ThreadUse &before) const
    {
        return {cpuNs - before.cpuNs, systemNs - before.systemNs, pageFaults - before.pageFaults,
                sleeps - before.sleeps, preemptions - before.preemptions};
    }
};

// How long the thread is busy before its event loop comes round again. A
// stretch ends each time the loop comes round: when the thread's event
// dispatcher is about to wait for events and when it wakes (aboutToBlock(),
// awake()), and at each tick of a 5 ms timer that keeps the loop turning.
// Its length is the processor time the thread used in it, so a machine that
// keeps the thread waiting for a processor (other work on the same cores)
// adds nothing, while work that keeps the loop from coming round counts
// whole. The longest stretch is kept with what the kernel counted in it, its
// wall time and the event the thread spent most of it on (processor time
// between two deliveries of events counts to the first), and the longest
// wall-clock gap between two ends beside it.
class BusyMeter {
public:
    BusyMeter()
        : m_events(this)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { end(); });
    }

    ~BusyMeter() { disconnectLoop(); }

    BusyMeter(const BusyMeter &) = delete;
    BusyMeter &operator=(const BusyMeter &) = delete;

    void start()
    {
        disconnectLoop();
        if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
            m_loop[0] = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &m_timer,
                                         [this] { end(); });
            m_loop[1] = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &m_timer, [this] { end(); });
        }
        if (auto *app = QCoreApplication::instance())
            app->installEventFilter(&m_events);
        m_wall.start();
        m_timer.start();
        m_last = ThreadUse::now();
    }

    void stop()
    {
        end();
        m_timer.stop();
        disconnectLoop();
        if (auto *app = QCoreApplication::instance())
            app->removeEventFilter(&m_events);
    }

    qint64 longestBusyMs() const { return m_longest.cpuNs / 1000000; }
    double longestBusyMsExact() const { return double(m_longest.cpuNs) / 1e6; }
    qint64 longestGapMs() const { return m_longestGapNs / 1000000; }

    // What the longest stretch was made of, for a person reading the log.
    QString longestDescribed() const
    {
        QString event = QStringLiteral("no event");
        if (m_longestEvent.receiver) {
            const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(m_longestEvent.type);
            event = QStringLiteral("%1 ms of it on %2 to a %3")
                        .arg(m_longestEvent.cpuNs / 1000000)
                        .arg(type ? QString::fromLatin1(type) : QString::number(m_longestEvent.type))
                        .arg(QString::fromLatin1(m_longestEvent.receiver->className()));
        }
        return QStringLiteral("%1 ms in the kernel, %2 ms wall, %3 page faults, %4 sleeps, %5 preemptions; %6")
            .arg(m_longest.systemNs / 1000000)
            .arg(m_longestWallNs / 1000000)
            .arg(m_longest.pageFaults)
            .arg(m_longest.sleeps)
            .arg(m_longest.preemptions)
            .arg(event);
    }

    // Where the run stood when its longest stretch ended, as `mark` tells it
    // (say, the number of events handled by then).
    void setMark(std::function<qint64()> mark) { m_mark = std::move(mark); }
    qint64 longestMark() const { return m_longestMark; }

private:
    // An event the thread delivered in the current stretch.
    struct Event {
        const QMetaObject *receiver = nullptr;
        int type = 0;
        qint64 cpuNs = 0;
    };

    class EventWatch : public QObject {
    public:
        explicit EventWatch(BusyMeter *meter)
            : m_meter(meter)
        {
        }

        bool eventFilter(QObject *receiver, QEvent *event) override
        {
            if (receiver->thread() == thread())
                m_meter->delivering(receiver->metaObject(), int(event->type()));
            return false;
        }

    private:
        BusyMeter *m_meter;
    };

    void delivering(const QMetaObject *receiver, int type)
    {
        closeEvent(threadCpuNs());
        m_event = {receiver, type, 0};
    }

    void closeEvent(qint64 cpuNs)
    {
        if (m_event.receiver) {
            m_event.cpuNs = cpuNs - m_eventStartNs;
            if (m_event.cpuNs > m_stretchEvent.cpuNs)
                m_stretchEvent = m_event;
        }
        m_eventStartNs = cpuNs;
    }

    void end()
    {
        const ThreadUse now = ThreadUse::now();
        const ThreadUse stretch = now.since(m_last);
        const qint64 wallNs = m_wall.nsecsElapsed();
        closeEvent(now.cpuNs);
        if (stretch.cpuNs > m_longest.cpuNs) {
            m_longest = stretch;
            m_longestWallNs = wallNs;
            m_longestEvent = m_stretchEvent;
            if (m_mark)
                m_longestMark = m_mark();
        }
        m_longestGapNs = qMax(m_longestGapNs, wallNs);
        m_wall.restart();
        m_event = {};
        m_stretchEvent = {};
        m_last = ThreadUse::now();
        m_eventStartNs = m_last.cpuNs;
    }

    void disconnectLoop()
    {
        for (QMetaObject::Connection &connection : m_loop)
            QObject::disconnect(connection);
    }

    EventWatch m_events;
    Event m_event;
    Event m_stretchEvent;
    Event m_longestEvent;
    qint64 m_eventStartNs = 0;
    QTimer m_timer;
    QElapsedTimer m_wall;
    QMetaObject::Connection m_loop[2];
    ThreadUse m_last;
    ThreadUse m_longest;
    qint64 m_longestWallNs = 0;
    qint64 m_longestGapNs = 0;
    std::function<qint64()> m_mark;
    qint64 m_longestMark = 0;
};

} // namespace VarnoTest

#pragma once

// How long the GUI thread is busy at a stretch, for the tests that bound it
// and for the benchmarks that report it. Header-only, Qt Core alone.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace VarnoTest {

// The processor time the calling thread has used.
inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How much more processor time than at best a fixed piece of work takes on
// this machine now, measured beside the GUI thread on a thread of its own:
// every 5 ms it copies the same 256 KiB a few times and reads its own
// processor time for it. On a machine whose other work contends for the
// cores' caches and memory (or a virtual machine whose host takes the
// processor away from a running thread, time the thread is charged for), the
// same work costs the GUI thread more processor time too, for a reason that
// is none of the app's. factorDuring() says by how much, over a stretch of
// wall time; 1 on a quiet machine.
class ContentionProbe {
public:
    ContentionProbe()
        : m_source(256 * 1024, 1)
        , m_target(256 * 1024, 0)
    {
        m_wall.start();
        m_thread = std::thread([this] { run(); });
    }

    ~ContentionProbe()
    {
        m_stop = true;
        m_thread.join();
    }

    ContentionProbe(const ContentionProbe &) = delete;
    ContentionProbe &operator=(const ContentionProbe &) = delete;

    // The least of the probe's slowdowns over [fromMs, toMs] of its clock
    // (the wall time since it started), against its fastest piece of work so
    // far: the least, so that one slow piece does not excuse a stretch. At
    // least 1, and 1 while the probe has no piece in that window.
    double factorDuring(qint64 fromMs, qint64 toMs) const
    {
        const std::lock_guard lock(m_mutex);
        if (m_best <= 0)
            return 1.0;
        double least = 0;
        for (const Sample &sample : m_samples) {
            if (sample.endMs < fromMs || sample.endMs > toMs)
                continue;
            const double factor = double(sample.cpuNs) / double(m_best);
            least = least == 0 ? factor : std::min(least, factor);
        }
        return std::max(1.0, least);
    }

    qint64 nowMs() const { return m_wall.elapsed(); }

private:
    struct Sample {
        qint64 endMs;
        qint64 cpuNs;
    };

    void run()
    {
        while (!m_stop) {
            timespec start{};
            timespec end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            for (int round = 0; round < 4; ++round) {
                std::memcpy(m_target.data(), m_source.data(), m_source.size());
                m_source[size_t(round) * 4096] = m_target[size_t(round) * 8192];
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            const qint64 cpu = (qint64(end.tv_sec) - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
            {
                const std::lock_guard lock(m_mutex);
                m_best = m_best <= 0 ? cpu : std::min(m_best, cpu);
                m_samples.push_back({m_wall.elapsed(), cpu});
                if (m_samples.size() > 20000)
                    m_samples.erase(m_samples.begin(), m_samples.begin() + 10000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<char> m_source;
    std::vector<char> m_target;
    QElapsedTimer m_wall;
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
    qint64 m_best = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A timer on the GUI thread ticks every few milliseconds while a case runs.
// Between two ticks the thread did other work; the CPU time it spent there is
// one busy stretch. CPU time rather than wall time, so that a machine loaded
// by other builds (which delays the thread without it being busy) does not
// count; the wall-clock gap is reported beside it.
class BusyMeter {
public:
    BusyMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }

    void start()
    {
        m_lastCpu = threadCpuNs();
        m_wall.start();
        m_timer.start();
    }

    void stop()
    {
        tick();
        m_timer.stop();
    }

    qint64 longestBusyMs() const { return m_longestBusyNs / 1000000; }
    // With a probe: each stretch's processor time divided by how much the
    // probe found the machine slowed down meanwhile, and the longest of
    // those (what the stretch would have cost the thread on a quiet
    // machine), with the slowdown it was divided by.
    void setContentionProbe(const ContentionProbe *probe) { m_probe = probe; }
    qint64 longestOwnBusyMs() const { return qint64(m_longestOwnBusyNs / 1000000); }
    double longestOwnBusyFactor() const { return m_longestOwnFactor; }
    double longestBusyMsExact() const { return double(m_longestBusyNs) / 1e6; }
    qint64 longestGapMs() const { return m_longestGapMs; }

    // Where the run stood when its longest stretch ended, as `mark` tells it
    // (say, the number of events handled by then).
    void setMark(std::function<qint64()> mark) { m_mark = std::move(mark); }
    qint64 longestMark() const { return m_longestMark; }

private:
    void tick()
    {
        const qint64 cpu = threadCpuNs();
        if (cpu - m_lastCpu > m_longestBusyNs) {
            m_longestBusyNs = cpu - m_lastCpu;
            if (m_mark)
                m_longestMark = m_mark();
        }
        if (m_probe) {
            const qint64 now = m_probe->nowMs();
            const qint64 from = now - m_wall.elapsed();
            const double factor = m_probe->factorDuring(from, now);
            const double own = double(cpu - m_lastCpu) / factor;
            if (own > m_longestOwnBusyNs) {
                m_longestOwnBusyNs = own;
                m_longestOwnFactor = factor;
            }
        }
        m_longestGapMs = qMax(m_longestGapMs, m_wall.restart());
        m_lastCpu = threadCpuNs();
    }

    QTimer m_timer;
    QElapsedTimer m_wall;
    qint64 m_lastCpu = 0;
    qint64 m_longestBusyNs = 0;
    qint64 m_longestGapMs = 0;
    std::function<qint64()> m_mark;
    qint64 m_longestMark = 0;
    const ContentionProbe *m_probe = nullptr;
    double m_longestOwnBusyNs = 0;
    double m_longestOwnFactor = 1.0;
};

} // namespace VarnoTest

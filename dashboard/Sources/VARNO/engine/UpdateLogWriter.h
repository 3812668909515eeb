#pragma once

#include <QString>

#include <functional>
#include <memory>

class SerialQueue;

// The plain-text log of an update run (~/Library/Logs/VARNO/update.err): one
// line per entry, "[yyyy-MM-dd HH:mm:ss] text" in UTC, the time taken when the
// entry is written. Past 262144 bytes the newest 262144 bytes move to
// update.err.prev and the log starts empty again; when update.err.prev cannot
// be written, the log keeps only its newest part in place instead, so that it
// stays bounded either way.
//
// The log is written only when it is a regular file: a symbolic link, a FIFO
// or anything else at its path (or at update.err.prev, which is replaced, never
// written through) is not followed or opened, and the run goes on without a
// log. Opening never blocks.
//
// Writes go to a serial queue ("org.varno.update-log-writer") in batches and
// never block or report a failure; entries still queued when the writer is
// destroyed are written all the same. The queue is bounded: an entry that
// finds pendingCap characters of text already waiting is dropped and
// counted, and the count is written as one line, "[… N line(s) dropped …]",
// after the entries that were kept. So an engine that writes faster than the
// disk takes neither grows the memory nor makes flush() wait without bound.
//
// A run's entries can be held to a budget of bytes (keepRunWithin()): its
// first lines stay as they came, and of the rest the file holds the newest
// ones, with one line that counts those taken out between them. Every line is
// in the file as soon as its batch runs, so the newest lines of a run under
// way are in the file at every moment, whatever ends the app.
class UpdateLogWriter {
public:
    static constexpr qint64 rotationSize = 262144;
    // Characters of text that may wait to be written.
    static constexpr qsizetype pendingCap = 1048576;
    // A run's last part may pass its share of the budget by this many bytes
    // before the lines it no longer keeps are taken out of the file.
    static constexpr qint64 runSlack = 16384;

    // ~/Library/Logs/VARNO/update.err
    static QString defaultPath();

    // A writer for the log at the path, or nothing when its folder cannot be
    // created or the file cannot be opened for writing (it is not a regular
    // file, or not writable); the reason goes to the app's log. A log larger
    // than rotationSize is rotated first.
    static std::unique_ptr<UpdateLogWriter> open(const QString &path);
    static std::unique_ptr<UpdateLogWriter> open() { return open(defaultPath()); }

    ~UpdateLogWriter();
    UpdateLogWriter(const UpdateLogWriter &) = delete;
    UpdateLogWriter &operator=(const UpdateLogWriter &) = delete;

    QString path() const { return m_path; }

    // Queues one entry and returns at once. An entry with line feeds is written
    // unchanged, spanning several lines under one time stamp.
    void write(const QString &text);

    // From here on the entries make one run that adds at most `bytes` to the
    // log once finishRun() has run (time stamps included): its first lines, up
    // to about half of it, as they came; then "[… N more line(s) of engine
    // output not logged …]" when lines had to go; then its newest lines (of an
    // overlong newest line its end). While the run lasts, its last part may
    // hold up to runSlack bytes more. Call before the first write.
    void keepRunWithin(qint64 bytes);

    // Brings the run's entry to its final size (queued like a write).
    void finishRun();

    // Returns once every entry queued before it is in the file. Does not close
    // the file. Must not be called from the write queue itself (it then returns
    // at once).
    void flush();

    // Holds the write queue until the returned function is called (tests:
    // a disk that cannot keep up).
    std::function<void()> holdWritesForTesting();

    struct Shared;

private:
    UpdateLogWriter(QString path, std::shared_ptr<Shared> shared);

    // At opening: when the open file at path is larger than maxBytes, its
    // newest maxBytes go to path + ".prev" and the file starts empty.
    static void _rotateIfNeeded(int fd, const QString &path, qint64 maxBytes);
    // The same without the size check. When path + ".prev" cannot be written,
    // the file keeps its newest lines, up to half of maxBytes, in place.
    static void _rotateInPlace(int fd, const QString &path, qint64 maxBytes);

    // Writes bytes to path + ".prev" through a new file that then takes its
    // place (a link there is replaced, not followed). False, with the reason
    // in *error, when it could not be written.
    static bool writePrevious(const QString &path, const QByteArray &bytes, QString *error);

    QString m_path;
    std::shared_ptr<Shared> m_shared;
};

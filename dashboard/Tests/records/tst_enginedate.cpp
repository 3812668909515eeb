/*
 * Checks EngineDate::parse against a table of texts, each paired with the UTC instant it must
 * yield or with an invalid QDateTime where parsing must fail. Every accepted row is built from one
 * base instant, so each one restates that same moment in a different form. parses_data lists the
 * rows and parses runs once per row. Accepted forms need a 'T', seconds and a zone (Z, ±hh:mm or
 * ±hhmm); a fraction of any length is optional.
 */
#include "TestRegistry.h"

#include "records/EngineDate.h"

#include <QTest>

// The one reading of the engine's dates, which the last scan's time, the
// update history and the backups share.
class TestEngineDate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // The base is built in UTC, so every accepted row must land on this exact instant, or on
        // it plus a few milliseconds.
        const QDateTime base(QDate(2026, 12, 1), QTime(9, 30, 15), Qt::UTC);
        QTest::newRow("Z") << QStringLiteral("2026-12-01T09:30:15Z") << base;
        QTest::newRow("fraction") << QStringLiteral("2026-12-01T09:30:15.250Z") << base.addMSecs(250);
        // Fraction digits are read as a decimal fraction, not as a count: ".5" is 500 ms, not 5
        // ms.
        QTest::newRow("short fraction") << QStringLiteral("2026-12-01T09:30:15.5Z") << base.addMSecs(500);
        // Digits past the third are not kept: ".123456" gives 123 ms, because the result holds
        // only milliseconds.
        QTest::newRow("long fraction") << QStringLiteral("2026-12-01T09:30:15.123456+00:00") << base.addMSecs(123);
        // The offset is subtracted to reach UTC: 11:30:15 at +02:00 minus two hours is 09:30:15,
        // the base.
        QTest::newRow("offset") << QStringLiteral("2026-12-01T11:30:15+02:00") << base;
        QTest::newRow("offset without colon") << QStringLiteral("2026-12-01T11:30:15+0200") << base;
        QTest::newRow("fraction, offset without colon")
            << QStringLiteral("2026-12-01T11:30:15.250+0200") << base.addMSecs(250);
        QTest::newRow("negative offset") << QStringLiteral("2026-12-01T04:00:15-05:30") << base;
        QTest::newRow("negative offset without colon") << QStringLiteral("2026-12-01T04:00:15-0530") << base;
        // 23:30:15 at -10:00 plus ten hours crosses midnight, so the UTC result falls on the next
        // calendar day, which is the base's day.
        QTest::newRow("zone moves the day") << QStringLiteral("2026-11-30T23:30:15-10:00") << base;
        QTest::newRow("blank for T") << QStringLiteral("2026-12-01 09:30:15Z") << QDateTime();
        QTest::newRow("no zone") << QStringLiteral("2026-12-01T09:30:15") << QDateTime();
        QTest::newRow("no zone, fraction") << QStringLiteral("2026-12-01T09:30:15.250") << QDateTime();
        QTest::newRow("no seconds") << QStringLiteral("2026-12-01T09:30Z") << QDateTime();
        QTest::newRow("empty fraction") << QStringLiteral("2026-12-01T09:30:15.Z") << QDateTime();
        // A colon form needs two minute digits; "+02:0" has one, so the whole text is rejected
        // rather than read as +02:00.
        QTest::newRow("half a colon") << QStringLiteral("2026-12-01T09:30:15+02:0") << QDateTime();
        QTest::newRow("bad month") << QStringLiteral("2026-13-01T09:30:15Z") << QDateTime();
        QTest::newRow("impossible day") << QStringLiteral("2025-02-30T10:20:00Z") << QDateTime();
        // Offsets are range-checked: 25 hours is out of range, and so is 60 minutes in the "+0260"
        // row that follows.
        QTest::newRow("bad offset") << QStringLiteral("2026-12-01T09:30:15+25:00") << QDateTime();
        QTest::newRow("bad offset without colon") << QStringLiteral("2026-12-01T09:30:15+0260") << QDateTime();
        QTest::newRow("compact form") << QStringLiteral("20261201-093015") << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
        QTest::newRow("words") << QStringLiteral("yesterday") << QDateTime();
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = EngineDate::parse(text);
        // Rows whose expected value is invalid mark texts that must fail. The result is tested for
        // truth and dereferenced, so a failure is an empty result, not an invalid date.
        if (!expected.isValid()) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            QCOMPARE(*parsed, expected);
            // QCOMPARE on QDateTime matches instants across zones, so the zone is checked
            // separately: a parsed value must come back in UTC, not merely equal the base.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
        }
    }
};

VARNO_TEST_CLASS(TestEngineDate)

#include "tst_enginedate.moc"

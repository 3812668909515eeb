/*
 * Table-driven tests of PosturePresenter, the code that turns a PostureSnapshot into the title and
 * tone shown in the menu bar, the status bar and the diagnostics panel. It also tests the
 * shortVersion text trimming and the pattern behind it. Snapshots are built with helpers against
 * one fixed instant, kNow, so every "ago" text can be computed exactly from secondsAgo. The rows
 * pin which condition wins when several hold: error first, then an unread library, then "never
 * scanned", then the list counts. The menu bar and the status bar rank at-risk apps differently.
 */
#include "DemoLibrary.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "model/PosturePresenter.h"

#include <QTest>

// The metatype declarations are needed so that QTest::addColumn and QFETCH can carry these custom
// types through the data tables.
Q_DECLARE_METATYPE(PostureSnapshot)
Q_DECLARE_METATYPE(PosturePresentation)

namespace {

// A fixed instant in UTC, used both as the snapshot's now and as the base of lastScanDate, so the
// elapsed time is exactly secondsAgo whatever the real clock reads.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Zero counts by default, so {} gives a snapshot with nothing outdated, at risk or unchecked; the
// aggregate order is outdated, at-risk, gaps, as in {3, 1, 2}.
struct Lists {
    qsizetype outdated = 0;
    qsizetype atRisk = 0;
    qsizetype gaps = 0;
};

// When secondsAgo is absent, lastScanDate stays unset, which the "no date" rows rely on. A
// negative value puts the scan after kNow, for example -3600 puts it one hour in the future.
PostureSnapshot snapshot(bool scanned, Lists lists, std::optional<qint64> secondsAgo = std::nullopt,
                         std::optional<QString> error = std::nullopt)
{
    PostureSnapshot s;
    s.error = std::move(error);
    s.hasEverScanned = scanned;
    if (secondsAgo)
        s.lastScanDate = kNow.addSecs(-*secondsAgo);
    s.outdatedCount = lists.outdated;
    s.atRiskCount = lists.atRisk;
    s.sensingGapCount = lists.gaps;
    s.now = kNow;
    return s;
}

// A scanned library that could not be read: nothing listed, no error left.
PostureSnapshot unread()
{
    // The scan flag is true and the lists and the error are empty, so libraryReadFailed is the
    // only thing that sets this snapshot apart.
    PostureSnapshot s = snapshot(true, {});
    s.libraryReadFailed = true;
    return s;
}

// The detail is nullopt, so rows built with this helper also assert that the menu and status bar
// presentations carry no detail text.
PosturePresentation line(const QString &title, PostureTone tone)
{
    return {title, std::nullopt, tone};
}

} // namespace

class TestPosturePresenter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What each posture tone says; the kit colours the tone (its tests hold
    // the tokens).
    void toneMeanings_data()
    {
        // Maps each PostureTone onto the kit's generic Tone: green to good, orange to caution, red
        // to risk, neutral to neutral.
        QTest::addColumn<PostureTone>("posture");
        QTest::addColumn<Tone>("tone");
        QTest::newRow("green") << PostureTone::green << Tone::good;
        QTest::newRow("orange") << PostureTone::orange << Tone::caution;
        QTest::newRow("red") << PostureTone::red << Tone::risk;
        QTest::newRow("neutral") << PostureTone::neutral << Tone::neutral;
    }

    void toneMeanings()
    {
        QFETCH(PostureTone, posture);
        QFETCH(Tone, tone);
        QCOMPARE(PosturePresenter::tone(posture), tone);
    }

    void menuBar_data()
    {
        QTest::addColumn<PostureSnapshot>("model");
        QTest::addColumn<PosturePresentation>("expected");

        const auto error = std::optional(QStringLiteral("boom"));
        // The snapshot has never scanned and has non-zero lists, yet the error still decides the
        // line, and it decides it in red.
        QTest::newRow("error wins") << snapshot(false, {3, 1, 2}, 60, error)
                                    << line(QStringLiteral("status needs attention"), PostureTone::red);
        // An unread library gives the same words as an error, but in neutral rather than red.
        QTest::newRow("a library not read")
            << unread() << line(QStringLiteral("status needs attention"), PostureTone::neutral);
        // With no scan on record the counts are ignored, even though three apps are outdated.
        QTest::newRow("never scanned") << snapshot(false, {3, 1, 2}, 60)
                                       << line(QStringLiteral("not scanned yet"), PostureTone::neutral);
        // In the menu bar, outdated apps give an orange age line; the at-risk count of 1 does not
        // turn it red.
        QTest::newRow("outdated, no at-risk row")
            << snapshot(true, {1, 1, 0}, 90 * 60) << line(QStringLiteral("90m ago"), PostureTone::orange);
        // The menu bar counts in whole minutes only: 125 minutes and 59 seconds floors to "125m
        // ago", with no rounding up and no hours.
        QTest::newRow("outdated, minutes only")
            << snapshot(true, {2, 0, 0}, 125 * 60 + 59) << line(QStringLiteral("125m ago"), PostureTone::orange);
        QTest::newRow("outdated, no date")
            << snapshot(true, {2, 0, 0}) << line(QStringLiteral("not scanned yet"), PostureTone::orange);
        // An at-risk count on its own leaves the menu bar green, because the menu bar has no
        // at-risk row.
        QTest::newRow("at risk only is not a row here")
            << snapshot(true, {0, 1, 0}, 30) << line(QStringLiteral("just now"), PostureTone::green);
        // Gaps on their own change the title to the count of apps not fully checked, in neutral,
        // instead of the age.
        QTest::newRow("gaps") << snapshot(true, {0, 0, 4}, 30)
                              << line(QStringLiteral("4 not fully checked"), PostureTone::neutral);
        // 59 seconds is still "just now", and so is a scan in the future, for example the -3600
        // row below.
        QTest::newRow("all current") << snapshot(true, {}, 59) << line(QStringLiteral("just now"), PostureTone::green);
        QTest::newRow("all current, no date")
            << snapshot(true, {}) << line(QStringLiteral("status unknown"), PostureTone::green);
        QTest::newRow("scan in the future")
            << snapshot(true, {}, -3600) << line(QStringLiteral("just now"), PostureTone::green);
    }

    void menuBar()
    {
        QFETCH(PostureSnapshot, model);
        QFETCH(PosturePresentation, expected);
        QCOMPARE(PosturePresenter::menuBar(model), expected);
    }

    void statusBar_data()
    {
        QTest::addColumn<PostureSnapshot>("model");
        QTest::addColumn<PosturePresentation>("expected");

        const auto error = std::optional(QStringLiteral("boom"));
        // The status bar ranks the same conditions as the menu bar, but its texts are whole
        // sentences.
        QTest::newRow("error wins") << snapshot(true, {3, 1, 2}, 60, error)
                                    << line(QStringLiteral("Brusk needs inspection."), PostureTone::red);
        QTest::newRow("a library not read")
            << unread() << line(QStringLiteral("Brusk needs inspection."), PostureTone::neutral);
        QTest::newRow("never scanned") << snapshot(false, {3, 1, 2}, 60)
                                       << line(QStringLiteral("Brusk app check: not yet run"), PostureTone::neutral);
        // Unlike the menu bar, the status bar turns red for at-risk apps even when apps are also
        // outdated, and it writes hours once a full hour has passed: 90 minutes floors to "1h
        // ago".
        QTest::newRow("at risk before outdated, hours")
            << snapshot(true, {1, 1, 0}, 90 * 60) << line(QStringLiteral("Brusk app check: 1h ago"), PostureTone::red);
        // 59 minutes is still written in minutes; at-risk apps alone, none of them outdated, are
        // enough for red here.
        QTest::newRow("at risk that is not outdated")
            << snapshot(true, {0, 1, 0}, 59 * 60) << line(QStringLiteral("Brusk app check: 59m ago"), PostureTone::red);
        QTest::newRow("outdated, just now")
            << snapshot(true, {2, 0, 0}, 30) << line(QStringLiteral("Brusk app check: just now"), PostureTone::orange);
        QTest::newRow("outdated, no date")
            << snapshot(true, {2, 0, 0}) << line(QStringLiteral("Brusk app check: just now"), PostureTone::orange);
        // Gaps give a count sentence in neutral, here for a single app.
        QTest::newRow("gaps") << snapshot(true, {0, 0, 1}, 30)
                              << line(QStringLiteral("1 not fully checked."), PostureTone::neutral);
        // The status bar counts in hours past a day, so 25 hours reads "25h ago" with no switch to
        // days.
        QTest::newRow("all current, a day")
            << snapshot(true, {}, 25 * 3600) << line(QStringLiteral("Brusk app check: 25h ago"), PostureTone::green);
        QTest::newRow("all current, no date")
            << snapshot(true, {}) << line(QStringLiteral("Scan status unknown."), PostureTone::green);
    }

    void statusBar()
    {
        QFETCH(PostureSnapshot, model);
        QFETCH(PosturePresentation, expected);
        QCOMPARE(PosturePresenter::statusBar(model), expected);
    }

    void diagnostics_data()
    {
        QTest::addColumn<PostureSnapshot>("model");
        // health and repair are free texts handed to diagnostics beside the snapshot. The rows use
        // words such as "fail", "FAILED" and "Failure" in them to trigger the failure titles.
        QTest::addColumn<QString>("health");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<QString>("title");
        QTest::addColumn<PostureTone>("tone");

        // The snapshot error outranks any health or repair text and gives the red visible-failure
        // title.
        QTest::newRow("error wins") << snapshot(true, {}, 60, QStringLiteral("x")) << QStringLiteral("fail")
                                    << QStringLiteral("failed")
                                    << QStringLiteral("Diagnostics confirm a visible failure") << PostureTone::red;
        QTest::newRow("a library not read")
            << unread() << QString() << QString() << QStringLiteral("Diagnostics confirm a visible failure")
            << PostureTone::red;
        // A repair text containing FAILED wins over a failing health text and is red.
        QTest::newRow("repair FAILED before health")
            << snapshot(true, {}) << QStringLiteral("2 checks fail") << QStringLiteral("Repair FAILED: manifest")
            << QStringLiteral("Repair attempt failed") << PostureTone::red;
        // A repair text that reports no failure does not raise an alarm; with a scan on record the
        // panel reads as available and green.
        QTest::newRow("repair without failure") << snapshot(true, {}) << QString() << QStringLiteral("Repaired.")
                                                << QStringLiteral("Diagnostics available") << PostureTone::green;
        // The failing health text gives the orange title even when no scan is on record, so it
        // outranks the no-baseline row.
        QTest::newRow("health Failure") << snapshot(false, {}) << QStringLiteral("sqlite: Failure")
                                        << QStringLiteral("ok") << QStringLiteral("Health check found issues")
                                        << PostureTone::orange;
        QTest::newRow("scanned") << snapshot(true, {}) << QStringLiteral("all good") << QString()
                                 << QStringLiteral("Diagnostics available") << PostureTone::green;
        // With no scan on record and no texts, the result is neutral rather than an alarm.
        QTest::newRow("no baseline") << snapshot(false, {}) << QString() << QString()
                                     << QStringLiteral("No trusted baseline yet") << PostureTone::neutral;
    }

    void diagnostics()
    {
        QFETCH(PostureSnapshot, model);
        QFETCH(QString, health);
        QFETCH(QString, repair);
        QFETCH(QString, title);
        QFETCH(PostureTone, tone);
        const PosturePresentation result = PosturePresenter::diagnostics(model, health, repair);
        QCOMPARE(result.title, title);
        QCOMPARE(result.tone, tone);
        // Whatever the title, diagnostics always sets a detail and never leaves it empty, unlike
        // menuBar and statusBar.
        QVERIFY(result.detail && !result.detail->isEmpty());
    }

    void diagnosticsDetails()
    {
        // The detail follows the same verdict as the title: the no-baseline sentence here, and the
        // health-issue sentence for an uppercase "FAIL".
        QCOMPARE(PosturePresenter::diagnostics(snapshot(false, {}), QString(), QString()).detail,
                 std::optional(QStringLiteral("VARNO has not completed a trusted scan on this machine yet.")));
        QCOMPARE(PosturePresenter::diagnostics(snapshot(true, {}), QStringLiteral("FAIL"), QString()).detail,
                 std::optional(QStringLiteral("One or more local checks reported a problem. Review the report before "
                                              "trusting the current library state.")));
    }

    // The demo library, counted as the model counts it, reads as outdated
    // with apps at risk.
    void demoLibraryPosture()
    {
        // Builds the counts from the demo library with the same three tests the model uses, on a
        // scan made five minutes before kNow.
        PostureSnapshot model = snapshot(true, {}, 5 * 60);
        for (const AppRecord &app : PresentersTest::demoLibrary()) {
            model.outdatedCount += app.isOutdated() ? 1 : 0;
            model.atRiskCount += app.statusColor() == AppStatusColor::atRisk ? 1 : 0;
            model.sensingGapCount += (app.isUnmeasured() || app.isUnknownStatus()) ? 1 : 0;
        }
        // The demo library must have apps in all three lists, or the two checks below would not
        // show the ranking between them.
        QVERIFY(model.outdatedCount > 0 && model.atRiskCount > 0 && model.sensingGapCount > 0);
        // With all three counts non-zero, the menu bar reads orange because it ignores at-risk
        // apps and outdated apps come before gaps; the status bar reads red because at-risk apps
        // come before both.
        QCOMPARE(PosturePresenter::menuBar(model), line(QStringLiteral("5m ago"), PostureTone::orange));
        QCOMPARE(PosturePresenter::statusBar(model), line(QStringLiteral("Brusk app check: 5m ago"), PostureTone::red));
    }

    void shortVersion_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // Wraps a string as the optional argument that shortVersion takes.
        auto v = [](const QString &s) { return std::optional(s); };

        // Both an absent value and an empty string come out as "?".
        QTest::newRow("absent") << std::optional<QString>() << 20 << QStringLiteral("?");
        QTest::newRow("empty") << v(QString()) << 20 << QStringLiteral("?");
        // Everything from the first comma on is dropped.
        QTest::newRow("comma suffix") << v(QStringLiteral("1.2.3,45")) << 20 << QStringLiteral("1.2.3");
        QTest::newRow("first comma takes the rest") << v(QStringLiteral("1.2,3,4")) << 20 << QStringLiteral("1.2");
        // A build suffix is stripped only when it is long enough and stands at the end: "+abcdef1"
        // goes, but "+abc" and a suffix followed by " x" stay.
        QTest::newRow("plus hash") << v(QStringLiteral("4.5.6+abcdef1")) << 20 << QStringLiteral("4.5.6");
        QTest::newRow("parenthesised build") << v(QStringLiteral("7.0 (a1b2c3)")) << 20 << QStringLiteral("7.0");
        QTest::newRow("parenthesised with blanks") << v(QStringLiteral("7.0 (12 34 56)")) << 20 << QStringLiteral("7.0");
        QTest::newRow("bracketed build") << v(QStringLiteral("2.1 [deadbeef]")) << 20 << QStringLiteral("2.1");
        QTest::newRow("git describe") << v(QStringLiteral("3.0-gabcdef0")) << 20 << QStringLiteral("3.0");
        QTest::newRow("short hash kept") << v(QStringLiteral("1.0+abc")) << 20 << QStringLiteral("1.0+abc");
        QTest::newRow("suffix not at the end kept")
            << v(QStringLiteral("1.0+abcdef x")) << 20 << QStringLiteral("1.0+abcdef x");
        // A four-digit parenthesised number is kept; the 24 limit leaves room for all ten
        // characters.
        QTest::newRow("demo build number in parentheses is not hex-long enough")
            << v(QStringLiteral("4.0 (1234)")) << 24 << QStringLiteral("4.0 (1234)");
        QTest::newRow("blanks and tabs trimmed") << v(QStringLiteral(" \t2.0\t ")) << 20 << QStringLiteral("2.0");
        QTest::newRow("exactly the limit")
            << v(QStringLiteral("12345678901234567890")) << 20 << QStringLiteral("12345678901234567890");
        // Past the limit, the middle is replaced by an ellipsis. With limit 20, nine characters
        // are kept ahead of it and eight after it; with limit 24, eleven and ten; with limit 88,
        // forty-three and forty-two.
        QTest::newRow("limit 20") << v(QStringLiteral("123456789012345678901")) << 20
                                  << QStringLiteral("123456789…45678901");
        QTest::newRow("limit 24") << v(QStringLiteral("abcdefghijklmnopqrstuvwxyz")) << 24
                                  << QStringLiteral("abcdefghijk…qrstuvwxyz");
        QTest::newRow("limit 88") << v(QString(89, QLatin1Char('x')) + QStringLiteral("END")) << 88
                                  << QString(43, QLatin1Char('x')) + QStringLiteral("…") + QString(39, QLatin1Char('x'))
                + QStringLiteral("END");
        // Small limits still keep four characters on each side of the ellipsis, so with limit 9
        // and with limit 11 the result is 4, an ellipsis and 4. Limit 12 gives the extra character
        // to the head, 5 and 4.
        QTest::newRow("small limit keeps 4 and 4") << v(QStringLiteral("1234567890")) << 9 << QStringLiteral("1234…7890");
        QTest::newRow("limit 11 keeps 4 and 4") << v(QStringLiteral("abcdefghijkl")) << 11 << QStringLiteral("abcd…ijkl");
        QTest::newRow("limit 12 keeps 5 and 4")
            << v(QStringLiteral("abcdefghijklm")) << 12 << QStringLiteral("abcde…jklm");
        // The length is counted in user-perceived characters: each emoji, and e with its combining
        // accent, counts as one. That makes 4 + 17 = 21 characters against the limit of 20, and it
        // splits 9 and 8 like the plain limit-20 row.
        QTest::newRow("characters, not code units")
            << v(QStringLiteral("\U0001F600\U0001F600e\u0301\u00E9abcdefghijklmnopq")) << 20
            << QStringLiteral("\U0001F600\U0001F600e\u0301\u00E9abcde…jklmnopq");
        QTest::newRow("negative limit") << v(QStringLiteral("123")) << -1 << QStringLiteral("123…123");
    }

    void shortVersion()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(PosturePresenter::shortVersion(text, limit), expected);
    }

    void patternIsTheDocumentedOne()
    {
        // The test pins the pattern's length and checks that it compiles, so any edit to the
        // pattern fails here until the test is updated.
        QCOMPARE(PosturePresenter::displayVersionPattern().pattern().size(), 92);
        QVERIFY(PosturePresenter::displayVersionPattern().isValid());
    }
};

VARNO_TEST_CLASS(TestPosturePresenter)
#include "tst_posture.moc"

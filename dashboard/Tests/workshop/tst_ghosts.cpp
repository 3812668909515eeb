/*
 * Tests the ghost-app feature, meaning apps the library lists that are gone from disk. The pure
 * rules in GhostRules are checked first, then GhostBannerView and GhostAppsView are driven against
 * an AppModel. That model's ghost list comes from a ghosts.json written into a temporary home
 * before a scan. GhostFixture does this setup in a fixed order: reset process caches, write the
 * engine script and ghosts.json, build the model, then await its scan. Each view test first
 * requires the fixture's ready flag. Homebrew is replaced by a shell script put under a brew path
 * with ToolPaths::Scoped, and it logs every argument vector it receives.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModelFixture.h"

#include "kit/ButtonStyles.h"
#include "kit/SpinnerView.h"
#include "model/Tone.h"
#include "platform/ToolRunner.h"
#include "platform/VarnoPaths.h"
#include "widgets/TextLabels.h"
#include "workshop/GhostRules.h"
#include "workshop/GhostViews.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Fills the record's fields in the order id, name, path, token. Rule tests use it when they need a
// record but no model.
GhostAppRecord ghost(const QString &id, const QString &name, const QString &path, const QString &token)
{
    return GhostAppRecord{id, name, path, token};
}

// A model whose ghost list is read from ghosts.json after a scan by a tiny
// shell engine.
class GhostFixture {
public:
    // Caches are reset first so that values cached by an earlier test don't carry into this
    // fixture's engine run.
    explicit GhostFixture(const QByteArray &ghostsJson)
    {
        VARNOProcess::resetCachedValuesForTesting();
        // The engine script answers a "list" command (its third argument) with an empty JSON array
        // and exits 0 for anything else. The scan therefore succeeds with no apps, and the ghosts
        // come only from ghosts.json. Because of the &&, ghosts.json is written only if the script
        // was written.
        ready = VarnoTest::writeFile(VarnoPaths::engineScript(), "case \"$3\" in list) echo '[]';; *) exit 0;; esac\n")
            && VarnoTest::writeFile(VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json"), ghostsJson);
        // The model is built even when a write failed, so the members always exist; only the scan
        // is skipped.
        model = std::make_unique<AppModel>(fakes.services());
        if (ready) {
            VarnoTest::await(model->scan());
            // Ready also needs at least one ghost to have been read. A JSON the model rejects then
            // fails at QVERIFY(f.ready) instead of in a later, less clear assertion.
            ready = !model->ghostApps().isEmpty();
        }
    }

    // These members are declared before model, so they are built before it and destroyed after it.
    // The model never outlives the temporary home it reads from.
    VarnoTest::TempHome home;
    VarnoTest::ShellInterpreter shell;
    FakeModelServices fakes;
    std::unique_ptr<AppModel> model;
    bool ready = false;
};

// Four ghosts, one per branch: brew exits 0 for "kept-cask" and 1 for "gone-cask"; the empty token
// is never checked; "--force" is refused as a token. The order is the order that rowMarks reports.
const QByteArray mixedGhosts =
    R"([{"bundle_id":"org.gone.kept","app_name":"Kept","install_path":"/Applications/Kept.app","cask_token":"kept-cask"},
        {"bundle_id":"org.gone.free","app_name":"Freed","install_path":"/Applications/Freed.app","cask_token":"gone-cask"},
        {"bundle_id":"org.gone.plain","app_name":"ßtrange","install_path":"/Applications/Plain.app","cask_token":""},
        {"bundle_id":"org.gone.dash","app_name":"Dash","install_path":"/Applications/Dash.app","cask_token":"--force"}])";

// Exits 0 for "kept-cask", 1 otherwise; records every argument vector.
QByteArray fakeBrew(const QString &log)
{
    // Each argument is appended with a trailing '|', then a newline ends the call. So "list --cask
    // kept-cask" logs "list|--cask|kept-cask|". $3 is the token because brewArguments puts it
    // third.
    return "printf '%s|' \"$@\" >> '" + log.toUtf8() + "'; echo >> '" + log.toUtf8()
        + "'\n[ \"$3\" = kept-cask ] && exit 0\nexit 1\n";
}

} // namespace

// The ghost banner and review sheet: their texts, the Homebrew checks (one
// argument per token, never through a shell), and dismissing.
class TestGhosts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void texts()
    {
        QCOMPARE(GhostRules::countText(1), QStringLiteral("1 app"));
        QCOMPARE(GhostRules::countText(2), QStringLiteral("2 apps"));
        QCOMPARE(GhostRules::sheetSubtitle(1), QStringLiteral("1 app in your library no longer appear on disk."));
        QCOMPARE(GhostRules::sheetSubtitle(3), QStringLiteral("3 apps in your library no longer appear on disk."));
        // A cask token takes priority over the install path as the row's detail; with an empty
        // token the path is shown.
        QCOMPARE(GhostRules::rowDetail(ghost("a", "A", "/Applications/A.app", "a-cask")),
                 QStringLiteral("brew cask: a-cask"));
        QCOMPARE(GhostRules::rowDetail(ghost("a", "A", "/Applications/A.app", "")),
                 QStringLiteral("/Applications/A.app"));
        // Under the home folder the path starts "~/"; a folder whose name
        // only begins like the home's keeps its whole path.
        const QString home = QStringLiteral("/home/ada");
        QCOMPARE(GhostRules::rowDetail(ghost("a", "A", "/home/ada/Applications/A.app", ""), home),
                 QStringLiteral("~/Applications/A.app"));
        // A home given with a trailing slash gives the same "~/" result.
        QCOMPARE(GhostRules::rowDetail(ghost("a", "A", "/home/ada/Applications/A.app", ""), home + u'/'),
                 QStringLiteral("~/Applications/A.app"));
        // "/home/adam" starts with the characters "/home/ada" but not at a folder boundary, so it
        // is not shortened.
        QCOMPARE(GhostRules::rowDetail(ghost("a", "A", "/home/adam/A.app", ""), home),
                 QStringLiteral("/home/adam/A.app"));
        QCOMPARE(GhostRules::rowDetail(ghost("a", "A", "/Applications/A.app", ""), home),
                 QStringLiteral("/Applications/A.app"));
        // The initial is the first character as written, with no upper-casing of "ß".
        QCOMPARE(GhostRules::initial(QStringLiteral("ßtrange")), QStringLiteral("ß"));
        // The emoji is two UTF-16 units, and the initial keeps both rather than splitting the
        // pair.
        QCOMPARE(GhostRules::initial(QStringLiteral("\U0001F600 Smile")), QStringLiteral("\U0001F600"));
        QCOMPARE(GhostRules::initial(QString()), QString());
    }

    void statusMarks_data()
    {
        QTest::addColumn<QString>("token");
        // An empty status means no entry is inserted for the record's id, which is different from
        // an entry with an empty value.
        QTest::addColumn<QString>("status"); // empty: no entry
        QTest::addColumn<GhostRules::Mark>("mark");
        // An empty colour skips the badge-colour check for that row.
        QTest::addColumn<QString>("colour");
        QTest::newRow("still installed: orange") << "t"
                                                 << "still installed in brew" << GhostRules::Mark::badge << "orange";
        QTest::newRow("not in brew: green") << "t"
                                            << "not in brew" << GhostRules::Mark::badge << "green";
        // A failed check maps to the neutral tone, so a failure never looks like the green "not in
        // brew".
        QTest::newRow("check failed: neutral, never green") << "t"
                                                            << "check failed" << GhostRules::Mark::badge << "grey";
        // A token with no status yet gives the unchecked mark. With no token, the mark is removed
        // whatever the statuses hold.
        QTest::newRow("unchecked cask") << "t"
                                        << "" << GhostRules::Mark::unchecked << "";
        QTest::newRow("no cask") << ""
                                 << "" << GhostRules::Mark::removed << "";
    }

    void statusMarks()
    {
        QFETCH(QString, token);
        QFETCH(QString, status);
        QFETCH(GhostRules::Mark, mark);
        QFETCH(QString, colour);
        QHash<QString, QString> statuses;
        if (!status.isEmpty())
            statuses.insert(QStringLiteral("a"), status);
        // The status is looked up under the record's id "a", the same key the data rows insert
        // under.
        QCOMPARE(GhostRules::mark(ghost("a", "A", "/A.app", token), statuses), mark);
        if (colour.isEmpty())
            return;
        // Maps each colour word in the table to the Tone that badgeColor must return.
        const Tone expected = colour == QLatin1String("orange") ? Tone::caution
            : colour == QLatin1String("green")                  ? Tone::good
                                                                : Tone::neutral;
        QCOMPARE(GhostRules::badgeColor(status), expected);
    }

    void brewLocation_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("both: /opt/homebrew first")
            << QStringList{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"} << "/opt/homebrew/bin/brew";
        QTest::newRow("only /usr/local") << QStringList{"/usr/local/bin/brew"} << "/usr/local/bin/brew";
        QTest::newRow("neither") << QStringList{} << "";
    }

    void brewLocation()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        // The probe is a predicate, so no file system is touched. Locations are tried with
        // /opt/homebrew first: both present picks /opt/homebrew/bin/brew, and none gives nullopt,
        // which value_or turns into an empty string.
        const auto found = GhostRules::brewExecutable([&](const QString &path) { return present.contains(path); });
        QCOMPARE(found.value_or(QString()), chosen);
    }

    void tokensAreOneArgumentAndNeverOptions()
    {
        // The whole token, spaces and semicolon included, is a single list element. It is passed
        // as one argv entry and is never split or interpreted by a shell.
        QCOMPARE(GhostRules::brewArguments(QStringLiteral("a b;rm -rf")), (QStringList{"list", "--cask", "a b;rm -rf"}));
        QVERIFY(GhostRules::isCheckableToken(QStringLiteral("firefox")));
        // A token that would read as a brew option is refused, and so is an empty token.
        QVERIFY(!GhostRules::isCheckableToken(QStringLiteral("--force")));
        QVERIFY(!GhostRules::isCheckableToken(QString()));
    }

    void bannerTextsAndClose()
    {
        GhostFixture f(
            R"([{"bundle_id":"org.gone","app_name":"Gone","install_path":"/Applications/Gone.app","cask_token":""}])");
        QVERIFY(f.ready);
        int reviews = 0;
        // The callback only counts review clicks; the banner itself opens nothing.
        GhostBannerView banner(f.model.get(), [&] { ++reviews; });
        QCOMPARE(banner.message(), QStringLiteral("Brusk removed 1 app that are no longer on disk."));
        QTest::mouseClick(banner.reviewButton(), Qt::LeftButton);
        QCOMPARE(reviews, 1);
        // Both buttons say what they act on.
        QCOMPARE(QAccessible::queryAccessibleInterface(banner.reviewButton())->text(QAccessible::Name),
                 QStringLiteral("Review ghost apps"));
        QCOMPARE(QAccessible::queryAccessibleInterface(banner.closeButton())->text(QAccessible::Name),
                 QStringLiteral("Close ghost apps banner"));
        // Closing the banner clears the model's ghosts and also deletes ghosts.json, so a later
        // read finds none.
        QTest::mouseClick(banner.closeButton(), Qt::LeftButton);
        QVERIFY(f.model->ghostApps().isEmpty());
        QVERIFY(!QFile::exists(VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json")));
    }

    void sheetWithoutCasksOffersNoCheck()
    {
        GhostFixture f(R"([{"bundle_id":"org.a","app_name":"A","install_path":"/Applications/A.app","cask_token":""},
                           {"bundle_id":"org.b","app_name":"B","install_path":"/Applications/B.app","cask_token":""}])");
        QVERIFY(f.ready);
        // With no cask tokens at all, the check button is hidden and every row shows the removed
        // help text.
        GhostAppsView sheet(f.model.get());
        QCOMPARE(sheet.subtitle(), QStringLiteral("2 apps in your library no longer appear on disk."));
        QVERIFY(sheet.checkButton()->isHidden());
        QCOMPARE(sheet.rowMarks(), QStringList(2, GhostRules::removedHelp()));
        QCOMPARE(sheet.rowDetails(), (QStringList{"/Applications/A.app", "/Applications/B.app"}));
    }

    // A row's path too long for its line is cut in its middle, so that the
    // app's own folder still shows; the whole path is in its tooltip and is
    // what a screen reader reads.
    void aLongPathIsCutInItsMiddle()
    {
        // Forty 'd's with each run of eight replaced give five "Folders/", so the path is
        // "/Applications/Folders/Folders/Folders/Folders/Folders/Tallybook Pro Edition.app". At
        // 380 pixels wide the path cannot fit on its row.
        const QString path = QStringLiteral("/Applications/")
            + QString(40, QLatin1Char('d')).replace(QStringLiteral("dddddddd"), QStringLiteral("Folders/"))
            + QStringLiteral("Tallybook Pro Edition.app");
        GhostFixture f("[{\"bundle_id\":\"org.a\",\"app_name\":\"A\",\"install_path\":\"" + path.toUtf8()
                       + "\",\"cask_token\":\"\"}]");
        QVERIFY(f.ready);
        GhostAppsView sheet(f.model.get());
        sheet.resize(380, sheet.sizeHint().height());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        ElidedLabel *detail = nullptr;
        // The detail label is found by its full text, since text() keeps the whole path while
        // shownText() holds the elided form.
        for (ElidedLabel *label : sheet.findChildren<ElidedLabel *>()) {
            if (label->text() == path)
                detail = label;
        }
        QVERIFY(detail);
        QVERIFY(detail->isVisible());
        const QString shown = detail->shownText();
        // The ellipsis plus the kept "/Appl" start and ".app" end show the cut was made in the
        // middle.
        QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("/Appl")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral(".app")), qPrintable(shown));
        QVERIFY(detail->fontMetrics().horizontalAdvance(shown) <= detail->width());
        QCOMPARE(detail->toolTip(), path);
        QCOMPARE(detail->accessibleName(), path);
    }

    // The rows end where Done ends, and the footer's buttons begin and end
    // where the rows do: one margin down both edges of the sheet.
    void rowsLineUpWithDone()
    {
        // Only A has a token, which is enough to make the check button show for the sheet.
        GhostFixture f(R"([{"bundle_id":"org.a","app_name":"A","install_path":"/Applications/A.app","cask_token":"a"},
                           {"bundle_id":"org.b","app_name":"B","install_path":"/Applications/B.app","cask_token":""}])");
        QVERIFY(f.ready);
        GhostAppsView sheet(f.model.get());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto *scroll = sheet.findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        // Maps a widget's left and right pixel columns into sheet coordinates. Right uses width -
        // 1, the last column actually painted.
        const auto left = [&sheet](const QWidget *widget) { return widget->mapTo(&sheet, QPoint(0, 0)).x(); };
        const auto right = [&sheet](const QWidget *widget) {
            return widget->mapTo(&sheet, QPoint(widget->width() - 1, 0)).x();
        };
        const int doneRight = right(sheet.doneButton());
        int rows = 0;
        // The direct children of the scroll content are the rows; hidden ones are left out of the
        // count.
        for (QWidget *row : scroll->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisible())
                continue;
            ++rows;
            QCOMPARE(right(row), doneRight);
            QVERIFY(sheet.checkButton()->isVisible());
            QCOMPARE(left(sheet.checkButton()), left(row));
        }
        QCOMPARE(rows, 2);
        QCOMPARE(right(sheet.allClearButton()), doneRight);
        // The gap right of Done equals the check button's left offset, so the sheet has one margin
        // on both edges.
        QCOMPARE(sheet.width() - 1 - doneRight, left(sheet.checkButton()));
    }

    void checkHomebrewStatus()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        VarnoTest::FakeTools tools;
        const QString log = tools.filePath(QStringLiteral("calls"));
        ToolPaths::Scoped brew(QStringLiteral("/usr/local/bin/brew"), tools.write(QStringLiteral("brew"), fakeBrew(log)));
        GhostAppsView sheet(f.model.get());
        QVERIFY(!sheet.checkButton()->isHidden());
        QCOMPARE(sheet.checkButton()->text(), QStringLiteral("Check Homebrew status"));
        QCOMPARE(sheet.rowMarks().at(0), GhostRules::uncheckedHelp());

        // The returned task is still pending here, so the sheet's checking state can be inspected
        // before it finishes.
        auto checks = sheet.checkHomebrewStatus();
        QVERIFY(sheet.isCheckingBrew());
        QVERIFY(!sheet.checkButton()->isEnabled());
        QCOMPARE(sheet.checkButton()->text(), QStringLiteral("Checking brew…"));
        VarnoTest::await(std::move(checks));
        QVERIFY(!sheet.isCheckingBrew());
        QVERIFY(sheet.checkButton()->isEnabled());
        // Marks follow mixedGhosts order: exit 0 means still installed, exit 1 means not in brew,
        // the empty token stays removed, and the refused "--force" becomes "check failed".
        QCOMPARE(sheet.rowMarks(),
                 (QStringList{"still installed in brew", "not in brew", GhostRules::removedHelp(), "check failed"}));
        // One run per checkable token, the token one argument; "--force" never
        // reached brew.
        QCOMPARE(QString::fromUtf8(VarnoTest::readFile(log)),
                 QStringLiteral("list|--cask|kept-cask|\nlist|--cask|gone-cask|\n"));
    }

    // While the check runs its spinner turns inside the button, before the
    // label; afterwards each badge is as tall as its text and 3 above and
    // below, centred on its row rather than stretched to it.
    void spinnerAndBadgesSitInTheirPlaces()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        VarnoTest::FakeTools tools;
        const QString log = tools.filePath(QStringLiteral("calls"));
        ToolPaths::Scoped brew(QStringLiteral("/usr/local/bin/brew"), tools.write(QStringLiteral("brew"), fakeBrew(log)));
        GhostAppsView sheet(f.model.get());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        StyledButton *check = sheet.checkButton();
        // Before a check the button may have no spinner at all, or one that is hidden.
        QVERIFY(!check->progressIndicator() || !check->progressIndicator()->isVisible());
        // Kept so the test can later show that the button's size hint changes once the spinner
        // shows.
        const int idleWidth = check->sizeHint().width();

        auto checks = sheet.checkHomebrewStatus();
        QVERIFY(sheet.isCheckingBrew());
        // Layouts are activated so the geometry includes the spinner before anything is measured.
        sheet.layout()->activate();
        check->parentWidget()->layout()->activate();
        SpinnerView *spinner = check->progressIndicator();
        QVERIFY(spinner);
        QVERIFY(spinner->isVisible());
        QCOMPARE(spinner->parentWidget(), static_cast<QWidget *>(check));
        QVERIFY2(check->rect().contains(spinner->geometry()), "the spinner turns inside its button");
        // In the label's colour, dark on the gold.
        QVERIFY(spinner->tint() == PrimaryButtonStyle().text);
        // Before the label, inside the padding, the label still whole.
        QVERIFY(spinner->x() >= GhostButtonStyle().horizontalPadding);
        QCOMPARE(check->width(), check->sizeHint().width());
        // The running width must hold the label, the spinner, the spacing between them and padding
        // on both sides.
        QVERIFY(check->sizeHint().width() >= QFontMetrics(check->font()).horizontalAdvance(check->text())
                    + spinner->width() + StyledButton::kSymbolSpacing + 2 * PrimaryButtonStyle().horizontalPadding);
        QVERIFY(check->sizeHint().width() != idleWidth);
        VarnoTest::await(std::move(checks));
        QVERIFY(!spinner->isVisible());

        QList<QLabel *> badges;
        // Badges are the labels whose text is a brew status. There are three, because the ghost
        // without a token has no status.
        for (QLabel *label : sheet.findChildren<QLabel *>()) {
            if (sheet.brewStatus().values().contains(label->text()))
                badges.append(label);
        }
        QCOMPARE(badges.size(), 3);
        // The rows are made afresh with the answers: wait until they show.
        QVERIFY(VarnoTest::waitUntil([&] {
            return std::all_of(badges.cbegin(), badges.cend(), [](QLabel *badge) { return badge->isVisible(); });
        }));
        for (QLabel *badge : std::as_const(badges)) {
            QWidget *row = badge->parentWidget();
            row->parentWidget()->layout()->activate();
            row->layout()->activate();
            const int textHeight = QFontMetrics(badge->font()).size(Qt::TextSingleLine, badge->text()).height();
            // Badge height is the text height plus 3 above and 3 below, e.g. a 14-pixel line gives
            // 20.
            QCOMPARE(badge->height(), textHeight + 6);
            QVERIFY(row->height() > badge->height());
            // Up to one pixel is allowed because integer centres round.
            QVERIFY(qAbs(badge->geometry().center().y() - row->rect().center().y()) <= 1);
        }
    }

    void aBrewThatCannotStartIsNotASuccess()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        VarnoTest::FakeTools tools;
        // The brew path points at a plain text file, so no brew run can start.
        const QString notExecutable = tools.filePath(QStringLiteral("brew"));
        QVERIFY(VarnoTest::writeFile(notExecutable, "not a program"));
        ToolPaths::Scoped brew(QStringLiteral("/opt/homebrew/bin/brew"), notExecutable);
        GhostAppsView sheet(f.model.get());
        VarnoTest::await(sheet.checkHomebrewStatus());
        // Even the token a working brew would confirm ends up "check failed", and that maps to
        // neutral, not a success colour.
        QCOMPARE(sheet.brewStatus().value(QStringLiteral("org.gone.kept")), QStringLiteral("check failed"));
        QCOMPARE(GhostRules::badgeColor(QStringLiteral("check failed")), Tone::neutral);
    }

    void noHomebrewLeavesTheRowsAlone()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        // Both brew locations lead to a missing file, so no executable is found.
        ToolPaths::Scoped opt(QStringLiteral("/opt/homebrew/bin/brew"), QStringLiteral("/nonexistent/brew"));
        ToolPaths::Scoped local(QStringLiteral("/usr/local/bin/brew"), QStringLiteral("/nonexistent/brew"));
        GhostAppsView sheet(f.model.get());
        const QStringList before = sheet.rowMarks();
        VarnoTest::await(sheet.checkHomebrewStatus());
        QVERIFY(!sheet.isCheckingBrew());
        // With no brew, the task still completes, but it records no status and leaves every row's
        // mark as before.
        QVERIFY(sheet.brewStatus().isEmpty());
        QCOMPARE(sheet.rowMarks(), before);
    }

    void closingMidCheckDropsTheAnswer()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        VarnoTest::FakeTools tools;
        // The sleep keeps brew running long enough for the sheet to be deleted before any answer
        // comes.
        ToolPaths::Scoped brew(QStringLiteral("/usr/local/bin/brew"),
                               tools.write(QStringLiteral("brew"), "sleep 0.3; exit 1\n"));
        auto *sheet = new GhostAppsView(f.model.get());
        auto checks = sheet->checkHomebrewStatus();
        // The sheet is gone before its check ends; the pending task is awaited afterwards.
        delete sheet;
        VarnoTest::await(std::move(checks));
        // The late answer changes nothing in the model: all four ghosts remain.
        QCOMPARE(f.model->ghostApps().size(), 4);
    }

    void returnIsDoneAndClearsTheGhosts()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        GhostAppsView sheet(f.model.get());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Done is the default button, so Return triggers it.
        QVERIFY(sheet.doneButton()->isDefault());
        QTest::keyClick(&sheet, Qt::Key_Return);
        QVERIFY(f.model->ghostApps().isEmpty());
        QVERIFY(!sheet.isVisible());
        // Done accepts the dialog, clears the model's ghosts and hides the sheet.
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
    }

    void allClearClearsTheGhosts()
    {
        GhostFixture f(mixedGhosts);
        QVERIFY(f.ready);
        GhostAppsView sheet(f.model.get());
        sheet.show();
        QTest::mouseClick(sheet.allClearButton(), Qt::LeftButton);
        QVERIFY(f.model->ghostApps().isEmpty());
        QVERIFY(!sheet.isVisible());
    }
};

// Registers the class with the test registry. The moc include is needed because a Q_OBJECT class
// is declared in this .cpp.
VARNO_TEST_CLASS(TestGhosts)
#include "tst_ghosts.moc"

#include "TestRegistry.h"

#include "KeyboardTestSupport.h"
#include "TestSupport.h"
#include "UpdateRunOracle.h"

#include "AnnouncementLog.h"

#include "AppearanceTestSupport.h"
#include "ModelFixture.h"

#include "cards/AppCardDetailView.h"
#include "cards/AppCardSimpleView.h"
#include "engine/UpdateEvent.h"
#include "engine/UpdateStream.h"
#include "kit/Announcer.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "kit/SegmentedStyle.h"
#include "kit/VarnoColor.h"
#include "platform/MainBundle.h"
#include "platform/VarnoPaths.h"
#include "provenance/ProvenanceDrawerView.h"
#include "records/RemediationRegistry.h"
#include "sheets/AdoptConsentSheet.h"
#include "sheets/ContributeSheet.h"
#include "sheets/UpdateFlowView.h"
#include "sheets/UpdateRowView.h"
#include "sheets/UpdateRunAnnouncer.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/SheetFactories.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

using namespace std::chrono_literals;
using Phase = AdoptConsentSheet::Phase;

Q_DECLARE_METATYPE(AdoptConsentSheet::Phase)

namespace {

QByteArray journal()
{
    return VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput;
}

bool clearJournal()
{
    return VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal"), QStringLiteral("--clear")}).exitCode
        == 0;
}

// The journal's argument vector of one engine run of the app.
QByteArray call(std::initializer_list<const char *> words)
{
    QByteArray text = "[\"--engine-contract-version\", \"1\"";
    for (const char *word : words)
        text += ", \"" + QByteArray(word) + "\"";
    return text + "]";
}

// Whether the last sentence `announcer` said is heard once: a screen reader
// reads a notification that sits in a dialog (to assistive technology)
// after the dialog's name and the texts it shows that belong to no control
// (its labels and static texts that show, outside its lists), so none of
// those may be what the sentence says.
bool heardOnce(Announcer *announcer)
{
    QAccessibleInterface *notification = QAccessible::queryAccessibleInterface(announcer->lastVoiceForTesting());
    if (!notification || notification->role() != QAccessible::Notification) {
        qWarning("no notification said it");
        return false;
    }
    const QString sentence = notification->text(QAccessible::Name);
    QStringList context;
    const std::function<void(QAccessibleInterface *)> gather = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (!child || child->state().invisible || child->role() == QAccessible::List)
                continue;
            if (child->role() == QAccessible::StaticText && !child->text(QAccessible::Name).isEmpty())
                context.append(child->text(QAccessible::Name));
            gather(child);
        }
    };
    for (QAccessibleInterface *up = notification->parent(); up && up->role() != QAccessible::Application;
         up = up->parent()) {
        if (up->role() == QAccessible::Dialog)
            gather(up);
    }
    bool once = true;
    for (const QString &text : std::as_const(context)) {
        if (sentence.contains(text)) {
            qWarning("\"%s\" is read with the notification and said in it: \"%s\"", qPrintable(text),
                     qPrintable(sentence));
            once = false;
        }
    }
    return once;
}

} // namespace

// The adopt consent and contribution sheets against the real model and the
// engine stand-in: what they ask the engine, and what they show.
class TestRemediationSheets : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;
    std::unique_ptr<AppearanceTest::ReduceMotionScope> m_noMotion;

    AppRecord app(const char *id) const { return *f->app(QString::fromLatin1(id)); }

    QPointer<AdoptConsentSheet> openAdopt(const char *id)
    {
        auto *sheet = static_cast<AdoptConsentSheet *>(
            SheetFactories::makeAdoptConsentSheet(f->model.get(), app(id), nullptr));
        sheet->show();
        return sheet;
    }

    QPointer<ContributeSheet> openContribute(const char *id)
    {
        auto *sheet = static_cast<ContributeSheet *>(
            SheetFactories::makeContributeSheet(f->model.get(), app(id), nullptr));
        sheet->show();
        return sheet;
    }

    static bool settled(const AdoptConsentSheet &sheet)
    {
        return sheet.phase().kind != Phase::Kind::loading && sheet.phase().kind != Phase::Kind::adopting;
    }

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    void init()
    {
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        QVERIFY(f->scanDirectly());
        VarnoTest::await(f->model->load());
        QVERIFY(VarnoTest::waitUntil([this] { return !f->model->isEnrichingSeals(); }));
        QVERIFY(clearJournal());
        m_noMotion = std::make_unique<AppearanceTest::ReduceMotionScope>(true);
    }

    void cleanup()
    {
        // Whatever a sheet started ends before the home goes.
        QVERIFY(VarnoTest::waitUntil([this] { return !f->model->isFixing(); }));
        m_noMotion.reset();
        f.reset();
    }

    // Preview, consent, adoption: a signed match is adopted as shown.
    void adoptSignedApp()
    {
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.handmade");
        AnnouncementLog heard(sheet->announcer());
        QCOMPARE(sheet->phase().kind, Phase::Kind::loading);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Checking the Homebrew Cask catalog…")));
        QCOMPARE(sheet->footerButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::ready);
        QVERIFY(journal().contains(call({"adopt", "--dry-run", "--json", "Handmade Paint"})));
        const QStringList texts = sheet->stateTexts();
        QVERIFY(texts.contains(AdoptFlow::consentBody(QStringLiteral("Handmade Paint"))));
        QVERIFY(texts.contains(QStringLiteral("handmade-paint")));
        QVERIFY(texts.contains(QStringLiteral("Installed version")));
        QVERIFY(texts.contains(QStringLiteral("Cask version")));
        QVERIFY(texts.contains(QStringLiteral("Code signature verified")));
        QVERIFY(!texts.contains(AdoptConsentSheet::signatureExplanation));
        QVERIFY(!texts.contains(AdoptConsentSheet::unsignedRefusedWarning));
        QVERIFY(sheet->confirmButton()->isVisibleTo(sheet));
        QCOMPARE(sheet->confirmButton()->text(), QStringLiteral("Adopt"));

        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QCOMPARE(sheet->phase().kind, Phase::Kind::adopting);
        QVERIFY(!sheet->confirmButton()->isVisibleTo(sheet));
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Adopting Handmade Paint…")));
        QCOMPARE(sheet->confirmedCaskToken(), std::optional<QString>(QStringLiteral("handmade-paint")));
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::success);
        const QByteArray runs = journal();
        QVERIFY(runs.contains(call({"adopt", "--approved", "Handmade Paint", "--cask", "handmade-paint"})));
        QVERIFY(!runs.contains("--allow-unsigned"));
        QCOMPARE(sheet->footerButton()->text(), QStringLiteral("Done"));
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.handmade")), UpdateState::done());
        // Still outdated after the adoption, and managed by Homebrew now: the
        // incident that asked to adopt it is gone.
        const QList<AppRecord> outdated = f->model->outdatedApps();
        QVERIFY(std::any_of(outdated.cbegin(), outdated.cend(),
                            [](const AppRecord &app) { return app.bundle_id == QLatin1String("org.sim.handmade"); }));
        QCOMPARE(f->model->incidents().value(QStringLiteral("org.sim.handmade")).code, QString());
        QVERIFY(sheet->stateTexts().contains(
            QStringLiteral("An update is still pending — Brusk can now install it via Homebrew.")));
        // The outcome is said once, as the sheet shows it; the dry run
        // before it said nothing (its controls take the focus).
        QCOMPARE(heard.said(),
                 QStringList{QStringLiteral("Adopted. Handmade Paint is now managed by Homebrew Cask. Nothing was wiped "
                                            "or re-downloaded. An update is still pending — Brusk can now install it "
                                            "via Homebrew.")});
        // Once: not again as the sheet's own texts, read with the notification.
        QVERIFY(heardOnce(sheet->announcer()));
        QTest::mouseClick(sheet->footerButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return sheet.isNull(); }));
    }

    // An unsigned app: refused while the setting is off, offered as an
    // override once it is on, and adopted with the unsigned flag.
    void adoptUnsignedApp()
    {
        QVERIFY(!f->model->allowUnsignedAdopt());
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.roughcut");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::ready);
        QStringList texts = sheet->stateTexts();
        QVERIFY(texts.contains(QStringLiteral("Code signature unverified")));
        QVERIFY(texts.contains(AdoptConsentSheet::signatureExplanation));
        // The downgrade warning stands above the Settings hint.
        const QString downgrade = QStringLiteral("The Homebrew Cask version (2.0) is older than what's installed (2.1).");
        QVERIFY(texts.contains(downgrade));
        QVERIFY(texts.indexOf(downgrade) < texts.indexOf(AdoptConsentSheet::unsignedRefusedWarning));
        QVERIFY(!sheet->confirmButton()->isVisibleTo(sheet));
        QCOMPARE(sheet->footerButton()->text(), QStringLiteral("Cancel"));

        f->model->setAllowUnsignedAdopt(true);
        QVERIFY(sheet->confirmButton()->isVisibleTo(sheet));
        QCOMPARE(sheet->confirmButton()->text(), QStringLiteral("Adopt anyway (unsigned)"));
        QVERIFY(!sheet->stateTexts().contains(AdoptConsentSheet::unsignedRefusedWarning));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::success);
        QVERIFY(journal().contains(call({"adopt", "--approved", "Roughcut", "--cask", "roughcut", "--allow-unsigned"})));
        sheet->close();
    }

    // No cask for the app: the engine's reason, Done and nothing to confirm.
    void adoptWithoutMatch()
    {
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.mossgrid");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::noMatch);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("No clean match")));
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("No cask in the Homebrew Cask catalog matches Mossgrid.")));
        QCOMPARE(sheet->footerButton()->text(), QStringLiteral("Done"));
        QVERIFY(!sheet->confirmButton()->isVisibleTo(sheet));
        QVERIFY(!journal().contains("--approved"));
        sheet->close();
    }

    // The dry run fails: the sheet says so and the model's error has the engine's words.
    // Fix It in a failed row of the run's sheet leaves the focus where it
    // was: the row's new state and the closing line it changed are said,
    // once.
    void remedyInTheRunSheetIsHeard()
    {
        AppModel *model = f->model.get();
        const AppRecord netherby = app("org.sim.netherby");
        QVERIFY(model->incidents().contains(netherby.bundle_id));
        // A run in which Netherby fails: the sheet shows that run's rows.
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"update","per_app":)"
                            R"({"org.sim.netherby":{"outcome":"fail","error":"Offline."}}}]})"));
        VarnoTest::await(model->updateAll(), 60s);
        QCOMPARE(model->updateState(netherby.bundle_id).kind(), UpdateState::Kind::failed);
        UpdateFlowView sheet(model);
        sheet.show();
        sheet.refresh();
        QVERIFY(sheet.allTerminal());
        const QString before = sheet.completionText();
        QVERIFY(before.contains(QStringLiteral("couldn't be updated")));
        AnnouncementLog heard(sheet.announcer());

        VarnoTest::await(model->fixIncident(netherby));
        QCOMPARE(model->updateState(netherby.bundle_id), UpdateState::done());
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet.hasPendingRefresh() && !heard.said().isEmpty(); }));
        QCOMPARE(heard.said().size(), 1);
        const UpdateRowView *row = nullptr;
        for (const UpdateRowView *shown : sheet.rows()) {
            if (shown->app().bundle_id == netherby.bundle_id)
                row = shown;
        }
        QVERIFY(row);
        QVERIFY(sheet.completionText() != before);
        // A closing line that sends the reader to the details above says
        // where they are: the sheet's list, by the name a screen reader
        // meets it with.
        const QString completion = sheet.completionText();
        QVERIFY2(completion.endsWith(QStringLiteral(" — see details above.")), qPrintable(completion));
        QCOMPARE(heard.said().first(),
                 UpdateRowView::accessibilityLabel(row->app(), row->content().primaryLine) + QStringLiteral(". ")
                     + completion + QLatin1Char(' ') + UpdateRunAnnouncer::detailsPlace());
        const QWidget *list = sheet.findChild<QWidget *>(QStringLiteral("update-flow-list"));
        QVERIFY(list);
        const QString listName = list->accessibleName().section(QStringLiteral(", "), 0, 0);
        QVERIFY(!listName.isEmpty());
        QVERIFY2(UpdateRunAnnouncer::detailsPlace().contains(QStringLiteral("list, ") + listName),
                 qPrintable(UpdateRunAnnouncer::detailsPlace()));
        // Once: the closing line is not read again with the notification.
        QVERIFY(heardOnce(sheet.announcer()));
        // Redrawn again with nothing new: nothing more is said.
        sheet.refresh();
        QCOMPARE(heard.said().size(), 1);
    }

    // Fix It pressed once the run is over works on its own row: while it
    // runs the sheet still shows that finished run (its header, its closing
    // line, Done), never a queue running again.
    void remedyAfterTheRunKeepsTheRunOver()
    {
        AppModel *model = f->model.get();
        const AppRecord netherby = app("org.sim.netherby");
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"update","per_app":)"
                            R"({"org.sim.netherby":{"outcome":"fail","error":"Offline."}}}]})"));
        VarnoTest::await(model->updateAll(), 60s);
        QCOMPARE(model->updateState(netherby.bundle_id).kind(), UpdateState::Kind::failed);
        UpdateFlowView sheet(model);
        sheet.show();
        sheet.refresh();
        QVERIFY(sheet.allTerminal());
        QCOMPARE(sheet.subtitle(), QStringLiteral("All done."));
        const QString closing = sheet.completionText();
        QVERIFY(closing.contains(QStringLiteral("couldn't be updated")));

        // The engine's fix waits for a file, so that the sheet can be read
        // while the fix is under way.
        QTemporaryDir gateDir;
        QVERIFY(gateDir.isValid());
        const QString gate = gateDir.filePath(QStringLiteral("go"));
        // Let go on every way out, before the folder goes with the file.
        const auto release = qScopeGuard([&gate, model] {
            QFile go(gate);
            if (go.open(QIODevice::WriteOnly))
                go.close();
            VarnoTest::waitUntil([model] { return !model->isFixing(); });
        });
        QVERIFY(f->setKnobs(QStringLiteral(R"({"rules":[{"command":"fix","wait_for_file":"%1"}]})").arg(gate).toUtf8()));
        QCoro::Task<void> fixing = model->fixIncident(netherby);
        QVERIFY(VarnoTest::waitUntil([&] {
            return model->isFixing() && model->updateState(netherby.bundle_id).kind() == UpdateState::Kind::running
                && !sheet.hasPendingRefresh();
        }));
        QCOMPARE(sheet.subtitle(), QStringLiteral("All done."));
        QVERIFY(sheet.allTerminal());
        QCOMPARE(sheet.completionText(), closing);
        QVERIFY(sheet.doneButton()->isEnabled());
        QCOMPARE(sheet.doneButton()->text(), QStringLiteral("Done"));

        QFile go(gate);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        VarnoTest::await(std::move(fixing), 60s);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet.hasPendingRefresh(); }));
        QVERIFY(journal().contains(call({"fix", "org.sim.netherby"})));
        QCOMPARE(model->updateState(netherby.bundle_id), UpdateState::done());
        QCOMPARE(sheet.subtitle(), QStringLiteral("All done."));
        QVERIFY(sheet.completionText() != closing);
    }

    // Adopt pressed in a finished run's sheet hands the app to Homebrew
    // Cask and updates nothing: its row says so, the closing line still
    // counts it as not updated, and what is said of it is the adopt sheet's
    // outcome, once (the run's sheet, under it, does not say it again); the
    // journal has the adoption and no update.
    void adoptionInTheRunSheetIsNoUpdate()
    {
        AppModel *model = f->model.get();
        const QString handmade = QStringLiteral("org.sim.handmade");
        VarnoTest::await(model->updateAll(), 60s);
        QCOMPARE(model->updateState(handmade).kind(), UpdateState::Kind::skipped);
        UpdateFlowView sheet(model);
        sheet.show();
        sheet.refresh();
        QVERIFY(sheet.allTerminal());
        const QString closing = sheet.completionText();
        QVERIFY(closing.contains(QStringLiteral("skipped")));
        const auto rowOf = [&sheet](const QString &bundleId) -> const UpdateRowView * {
            for (const UpdateRowView *row : sheet.rows()) {
                if (row->app().bundle_id == bundleId)
                    return row;
            }
            return nullptr;
        };
        QVERIFY(rowOf(handmade) && rowOf(handmade)->incidentButton());
        QVERIFY(clearJournal());
        AnnouncementLog heard(sheet.announcer());

        IncidentActionButton *remedy = rowOf(handmade)->incidentButton();
        QCOMPARE(remedy->button()->text(), QStringLiteral("Adopt"));
        QTest::mouseClick(remedy->button(), Qt::LeftButton);
        QPointer<AdoptConsentSheet> adopt = qobject_cast<AdoptConsentSheet *>(remedy->adoptSheet());
        QVERIFY(adopt);
        AnnouncementLog heardByAdopt(adopt->announcer());
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*adopt); }));
        QTest::mouseClick(adopt->confirmButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*adopt); }));
        QCOMPARE(adopt->phase().kind, Phase::Kind::success);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet.hasPendingRefresh() && !model->isFixing(); }));
        QCoreApplication::processEvents();

        const QByteArray runs = journal();
        QVERIFY(runs.contains(call({"adopt", "--approved", "Handmade Paint", "--cask", "handmade-paint"})));
        QVERIFY(!runs.contains("\"update\""));
        QVERIFY(f->app(handmade)->isOutdated());
        const UpdateRowView *row = rowOf(handmade);
        QVERIFY(row);
        QCOMPARE(row->content().primaryLine, UpdateRowView::adoptedAwaitingUpdateLine());
        QCOMPARE(sheet.completionText(), closing);
        QCOMPARE(heardByAdopt.said().size(), 1);
        QVERIFY2(heardByAdopt.said().constFirst().startsWith(QStringLiteral("Adopted.")),
                 qPrintable(heardByAdopt.said().constFirst()));
        QVERIFY2(heard.said().isEmpty(), qPrintable(heard.said().join(QLatin1Char('|'))));
        for (const QString &said : heardByAdopt.said())
            QVERIFY2(!said.contains(QStringLiteral("Updated")), qPrintable(said));
        // Its card, in either layout, and its drawer offer the update still
        // to come, as the library has it.
        const AppCardSimpleView simple(model, *f->app(handmade), {});
        const AppCardDetailView detail(model, *f->app(handmade), {});
        for (const AppTrustPresentation &card : {simple.presentation(), detail.presentation()}) {
            QVERIFY2(card.state == AppTrustState::outdatedTrusted || card.state == AppTrustState::outdatedAtRisk,
                     qPrintable(card.title));
            QVERIFY2(!card.title.contains(QStringLiteral("Updated")), qPrintable(card.title));
        }
        ProvenanceDrawerView drawer(
            model, *f->app(handmade), [] {}, nullptr, false);
        QVERIFY(drawer.updateButton()->isVisibleTo(&drawer));
        for (const QString &text : drawer.visibleTexts())
            QVERIFY2(!text.startsWith(QStringLiteral("Updated")), qPrintable(text));
        adopt->close();
    }

    void adoptCheckFails()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"adopt --dry-run","exit":1,"stderr":"Catalog offline."}]})"));
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.handmade");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase(), Phase::failed(AdoptConsentSheet::checkFailedText(QStringLiteral("Handmade Paint"))));
        QVERIFY(sheet->stateTexts().contains(QStringLiteral(
            "Brusk couldn't check the Homebrew Cask catalog for Handmade Paint. Try again in a moment.")));
        QVERIFY(f->model->error().value_or(QString()).contains(QStringLiteral("Catalog offline.")));
        QCOMPARE(sheet->footerButton()->text(), QStringLiteral("Done"));
        sheet->close();
    }

    // Homebrew needs an administrator: the cause, the command to run by hand
    // and the raw text behind a disclosure.
    void adoptFailsForPrivileges()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"adopt --approved","adopt_fail":"SUDO_REQUIRED"}]})"));
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.handmade");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::failed);
        QVERIFY(sheet->phase().text.startsWith(QStringLiteral("Adopt didn't take: ")));
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.handmade")).kind(), UpdateState::Kind::failed);
        QCOMPARE(f->model->incidents().value(QStringLiteral("org.sim.handmade")).code, QStringLiteral("SUDO_REQUIRED"));
        const QStringList texts = sheet->stateTexts();
        QVERIFY(texts.contains(QStringLiteral("Adopt didn't take")));
        QVERIFY(texts.contains(RemediationRegistry::shared().cause(QStringLiteral("SUDO_REQUIRED"))));
        QVERIFY(sheet->commandLine());
        QCOMPARE(sheet->commandLine()->text(), QStringLiteral("brew install --cask handmade-paint"));
        QVERIFY(sheet->commandLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The raw text is there, collapsed until asked for.
        QVERIFY(!texts.contains(sheet->phase().text));
        QToolButton *raw = sheet->rawOutputToggle();
        QVERIFY(raw);
        raw->click();
        QVERIFY(sheet->stateTexts().contains(sheet->phase().text));
        sheet->close();
    }

    // What the sheet shows of an incomplete dry run or failure: an unknown
    // signature is not explained as a bad one, a preview without a token
    // names none, and no brew command is offered without a token to put in it.
    void adoptSheetEdgeCases_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("incident");
        QTest::addColumn<std::optional<QString>>("confirmedToken");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("notShown");
        QTest::addColumn<std::optional<QString>>("command");

        const auto preview = [](std::optional<QString> token, std::optional<bool> signatureOk) {
            AdoptFlow::Preview p;
            p.match_found = true;
            p.already_managed = false;
            p.cask_token = std::move(token);
            p.current_version = QStringLiteral("1.0");
            p.cask_version = QStringLiteral("1.1");
            p.signature_ok = signatureOk;
            return p;
        };
        const QString token = QStringLiteral("handmade-paint");
        const QString explanation = AdoptConsentSheet::signatureExplanation;
        const QString privileges = RemediationRegistry::shared().cause(QStringLiteral("SUDO_REQUIRED"));
        const Phase failed = Phase::failed(QStringLiteral("Adopt didn't take: sudo is required."));
        QTest::newRow("no signature answer: no explanation")
            << Phase::ready(preview(token, std::nullopt)) << "BREW_NO_CASK" << std::optional<QString>()
            << QStringList{"Code signature unverified", token} << QStringList{explanation} << std::optional<QString>();
        QTest::newRow("a bad signature: explained")
            << Phase::ready(preview(token, false)) << "BREW_NO_CASK" << std::optional<QString>()
            << QStringList{"Code signature unverified", explanation} << QStringList{} << std::optional<QString>();
        QTest::newRow("a preview without a token: unknown")
            << Phase::ready(preview(std::nullopt, true)) << "BREW_NO_CASK" << std::optional<QString>()
            << QStringList{"Cask token", "unknown", "Code signature verified"} << QStringList{explanation}
            << std::optional<QString>();
        QTest::newRow("privileges without a token: no command")
            << failed << "SUDO_REQUIRED" << std::optional<QString>() << QStringList{"Adopt didn't take", privileges}
            << QStringList{} << std::optional<QString>();
        QTest::newRow("privileges with the confirmed token: its command")
            << failed << "SUDO_REQUIRED" << std::optional<QString>(token) << QStringList{"Adopt didn't take", privileges}
            << QStringList{} << std::optional<QString>(QStringLiteral("brew install --cask handmade-paint"));
    }

    void adoptSheetEdgeCases()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, incident);
        QFETCH(std::optional<QString>, confirmedToken);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, notShown);
        QFETCH(std::optional<QString>, command);
        // An app installed by hand: no cask token of its own.
        AppRecord handmade = makeRecord(
            R"({"bundle_id":"org.sim.handmade","app_name":"Handmade Paint",)"
            R"("current_version":"1.0","latest_version":"1.1","update_mechanism":"unknown"})");
        handmade.last_incident_code = incident;
        handmade.last_incident_kind = incident == QLatin1String("SUDO_REQUIRED") ? QStringLiteral("failed")
                                                                                 : QStringLiteral("skipped");
        AppModel model(FakeModelServices().services());
        model.setApps({handmade});
        model.reconcileIncidents(model.apps(), model.incidentEventSeq());
        AdoptConsentSheet sheet(&model, handmade);
        sheet.setPhaseForPreview(phase, confirmedToken);
        sheet.show();
        const QStringList texts = sheet.stateTexts();
        for (const QString &text : shown)
            QVERIFY2(texts.contains(text),
                     qPrintable(text + QStringLiteral(" is not shown in: ") + texts.join(QLatin1Char('|'))));
        for (const QString &text : notShown)
            QVERIFY2(!texts.contains(text), qPrintable(text + QStringLiteral(" is shown")));
        QCOMPARE(sheet.commandLine() ? std::optional<QString>(sheet.commandLine()->text()) : std::nullopt, command);
    }

    // Any other failure shows the model's message directly.
    void adoptFailsOtherwise()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"adopt --approved","adopt_fail":"BREW_LOCKED"}]})"));
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.handmade");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::failed);
        QVERIFY(sheet->stateTexts().contains(sheet->phase().text));
        QVERIFY(!sheet->rawOutputToggle());
        QVERIFY(!sheet->commandLine());
        sheet->close();
    }

    // The model refuses to start while a scan runs.
    void adoptRefusedWhileBusy()
    {
        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.handmade");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        auto scan = f->model->scan();
        QVERIFY(f->model->isScanning());
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QCOMPARE(sheet->phase().kind, Phase::Kind::refused);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Couldn't start")));
        QVERIFY(sheet->phase().text.startsWith(QStringLiteral("Brusk can't adopt right now")));
        QCOMPARE(sheet->footerButton()->text(), QStringLiteral("Cancel"));
        VarnoTest::await(std::move(scan));
        QVERIFY(!journal().contains("--approved"));
        sheet->close();
    }

    // Closing the sheet mid-call lets the model finish: the outcome lands in
    // the app's update state, and nothing writes into the closed sheet.
    void closedWhileWorking()
    {
        QPointer<AdoptConsentSheet> loading = openAdopt("org.sim.handmade");
        loading->close();
        QVERIFY(VarnoTest::waitUntil([&] { return loading.isNull(); }));
        QVERIFY(VarnoTest::waitUntil([&] { return !f->model->isFixing(); }));

        QPointer<AdoptConsentSheet> sheet = openAdopt("org.sim.handmade");
        QVERIFY(VarnoTest::waitUntil([&] { return settled(*sheet); }));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QCOMPARE(sheet->phase().kind, Phase::Kind::adopting);
        QTest::mouseClick(sheet->footerButton(), Qt::LeftButton); // "Cancel" closes, cancels nothing
        QVERIFY(VarnoTest::waitUntil([&] { return sheet.isNull(); }));
        QVERIFY(VarnoTest::waitUntil([&] { return !f->model->isFixing(); }));
        QCOMPARE(f->model->updateState(QStringLiteral("org.sim.handmade")), UpdateState::done());
        QCOMPARE(f->app("org.sim.handmade")->update_mechanism, std::optional<QString>(QStringLiteral("cask")));
    }

    // --- Contribution sheet -----------------------------------------------------------------

    // One segment alone looks chosen: the chosen one is filled with the
    // hover surface, and a segment that keeps the keyboard focus while
    // another is chosen shows no such fill.
    void onlyTheChosenSegmentLooksChosen_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void onlyTheChosenSegmentLooksChosen()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        QApplication::setActiveWindow(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QAbstractButton *sparkle = sheet->mechanismButton(QStringLiteral("sparkle"));
        sparkle->setFocus();
        QTRY_VERIFY(sparkle->hasFocus());
        QAbstractButton *cask = sheet->mechanismButton(QStringLiteral("cask"));
        cask->click();
        QVERIFY(cask->isChecked());
        QVERIFY(sparkle->hasFocus());
        const QColor fill = VarnoColor::surfaceHover().resolved();
        // Read beside the label, in the segment's side room.
        const QPoint side(SegmentedStyle::kLabelPadding / 2 + 1, cask->height() / 2);
        QVERIFY2(AppearanceTest::near(AppearanceTest::paintedAt(cask, side), fill),
                 qPrintable(AppearanceTest::describe(AppearanceTest::paintedAt(cask, side))));
        for (const auto &choice : ContributeRules::mechanisms()) {
            QAbstractButton *segment = sheet->mechanismButton(choice.first);
            if (segment == cask)
                continue;
            // Not filled at either side of its label (its label's smoothed
            // edges may pass through the fill's shade).
            const QPoint trailing(segment->width() - SegmentedStyle::kLabelPadding / 2 - 2, segment->height() / 2);
            for (const QPoint &point : {side, trailing})
                QVERIFY2(!AppearanceTest::near(AppearanceTest::paintedAt(segment, point), fill),
                         qPrintable(choice.second));
        }
        sheet->close();
        delete sheet;
    }

    // The mechanism picker is one choice of several to assistive technology:
    // each segment a radio button, the chosen one alone checked.
    void mechanismPickerIsOneChoiceOfSeveral()
    {
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        for (const QString &chosen : {QStringLiteral("cask"), QStringLiteral("sparkle")}) {
            sheet->mechanismButton(chosen)->click();
            int checked = 0;
            for (const auto &[tag, label] : ContributeRules::mechanisms()) {
                QAccessibleInterface *segment = QAccessible::queryAccessibleInterface(sheet->mechanismButton(tag));
                QVERIFY(segment);
                QCOMPARE(segment->role(), QAccessible::RadioButton);
                QCOMPARE(segment->text(QAccessible::Name), label);
                QCOMPARE(segment->state().checked, tag == chosen);
                checked += segment->state().checked ? 1 : 0;
            }
            QCOMPARE(checked, 1);
        }
        sheet->close();
        delete sheet;
    }

    // Every segment of the mechanism picker shows its label whole at the
    // app's smallest caption size (10), in rows within the picker's width
    // that do not overlap.
    void contributeSegmentsShowTheirLabelsWhole()
    {
        // In the app's own face, as the app draws them.
        const QDir fonts(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/fonts/Geist"));
        QList<int> added;
        for (const QFileInfo &file : fonts.entryInfoList({QStringLiteral("*.ttf")}, QDir::Files))
            added.append(QFontDatabase::addApplicationFont(file.absoluteFilePath()));
        const auto removeFonts = qScopeGuard([&added] {
            for (const int id : std::as_const(added))
                QFontDatabase::removeApplicationFont(id);
        });
        QVERIFY(!added.isEmpty() && !added.contains(-1));
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        sheet->layout()->activate();
        QWidget *picker = sheet->findChild<QWidget *>(QStringLiteral("mechanism-picker"));
        QVERIFY(picker);
        picker->layout()->activate();
        QList<QRect> placed;
        for (qsizetype i = 0; i < ContributeRules::mechanisms().size(); ++i) {
            const auto &[tag, label] = ContributeRules::mechanisms().at(i);
            auto *segment = qobject_cast<QToolButton *>(sheet->mechanismButton(tag));
            QVERIFY(segment);
            QCOMPARE(segment->text(), label);
            QCOMPARE(segment->accessibleName(), label);
            QVERIFY2(segment->font().pixelSize() >= 10, qPrintable(label));
            const QFontMetricsF metrics(segment->font());
            // The label and its room at both sides.
            QVERIFY2(std::ceil(metrics.horizontalAdvance(label)) + 2 * SegmentedStyle::kLabelPadding <= segment->width(),
                     qPrintable(label));
            QVERIFY2(picker->rect().contains(segment->geometry()), qPrintable(label));
            for (const QRect &other : std::as_const(placed))
                QVERIFY2(!other.intersects(segment->geometry()), qPrintable(label));
            placed.append(segment->geometry());
        }
        sheet->close();
    }

    // Where the mechanism picker's segments take more than one row they read
    // as one control: each segment in a column of one width, the rows' edges
    // in line, and one track around them all (no edge of a track between
    // the rows).
    void contributeSegmentsStandInColumnsOnOneTrack()
    {
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        sheet->layout()->activate();
        QWidget *picker = sheet->findChild<QWidget *>(QStringLiteral("mechanism-picker"));
        QVERIFY(picker);
        picker->layout()->activate();
        QMap<int, QList<QRect>> rows; // by top
        for (const auto &choice : ContributeRules::mechanisms()) {
            QAbstractButton *segment = sheet->mechanismButton(choice.first);
            QVERIFY(segment);
            rows[segment->y()].append(segment->geometry());
        }
        QVERIFY2(rows.size() >= 2, "the picker's segments fit one row at the sheet's width");
        const QList<QRect> first = rows.first();
        for (const QList<QRect> &row : std::as_const(rows)) {
            QVERIFY(row.size() <= first.size());
            for (qsizetype column = 0; column < row.size(); ++column) {
                QCOMPARE(row.at(column).left(), first.at(column).left());
                QCOMPARE(row.at(column).width(), first.at(column).width());
            }
        }
        // Between the first row and the second, under a segment that is not
        // the chosen one, the track's fill: no edge.
        const QImage picture = picker->grab().toImage();
        const QRect under = first.at(1);
        const int between = (under.bottom() + rows.keys().at(1)) / 2;
        const QColor fill = VarnoColor::background().resolved();
        for (const int y : {under.bottom(), between}) {
            const QColor pixel = picture.pixelColor(under.center().x(), y);
            QVERIFY2(AppearanceTest::near(pixel, fill), qPrintable(AppearanceTest::describe(pixel)));
        }
        sheet->close();
    }

    void contributeSendsWhatWasTyped()
    {
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        QVERIFY(sheet->mechanismButton(QStringLiteral("sparkle"))->isChecked());
        QVERIFY(!sheet->saveButton()->isEnabled());
        QVERIFY(!sheet->caskField()->isVisibleTo(sheet));
        QVERIFY(!sheet->masField()->isVisibleTo(sheet));
        QTest::keyClicks(sheet->feedField(), QStringLiteral("https://mossgrid.example/appcast.xml"));
        QVERIFY(sheet->saveButton()->isEnabled());
        QTest::keyClicks(sheet->homepageField(), QStringLiteral("https://mossgrid.example/?a=1&b=$(id)"));
        sheet->pushToggle()->setChecked(true);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(sheet->isSubmitting());
        QVERIFY(!sheet->saveButton()->isEnabled());
        QVERIFY(!sheet->cancelButton()->isEnabled());
        QVERIFY(VarnoTest::waitUntil([&] { return sheet.isNull(); }));
        QVERIFY(journal().contains(call({"contribute", "--bundle-id", "org.sim.mossgrid", "--mechanism", "sparkle",
                                         "--feed-url", "https://mossgrid.example/appcast.xml", "--homepage-url",
                                         "https://mossgrid.example/?a=1&b=$(id)", "--push"})));
        // The library was read again: the card shows the new classification.
        QCOMPARE(f->app("org.sim.mossgrid")->update_mechanism, std::optional<QString>(QStringLiteral("sparkle")));
    }

    // Switching mechanisms: the hidden token stays typed but is not sent.
    void contributeMechanismSwitch()
    {
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        sheet->mechanismButton(QStringLiteral("cask"))->click();
        QVERIFY(sheet->caskField()->isVisibleTo(sheet));
        QVERIFY(!sheet->saveButton()->isEnabled());
        QTest::keyClicks(sheet->caskField(), QStringLiteral("mossgrid"));
        QVERIFY(sheet->saveButton()->isEnabled());
        sheet->mechanismButton(QStringLiteral("mas"))->click();
        QVERIFY(!sheet->caskField()->isVisibleTo(sheet));
        QVERIFY(!sheet->saveButton()->isEnabled());
        sheet->mechanismButton(QStringLiteral("vendor_self_update"))->click();
        QVERIFY(sheet->saveButton()->isEnabled());
        QCOMPARE(sheet->caskField()->text(), QStringLiteral("mossgrid"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return sheet.isNull(); }));
        QVERIFY(journal().contains(
                    call({"contribute", "--bundle-id", "org.sim.mossgrid", "--mechanism", "vendor_self_update"}) + "\n")
                || journal().contains(
                    call({"contribute", "--bundle-id", "org.sim.mossgrid", "--mechanism", "vendor_self_update"})));
        QVERIFY(!journal().contains("--cask-token"));
    }

    // A value that begins with "-" is refused before anything runs.
    void contributeRefusesOptionLikeValues_data()
    {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<int>("fieldIndex"); // feed, homepage, download, cask, mas
        QTest::addColumn<QString>("name");
        QTest::newRow("feed") << "sparkle" << 0 << "Feed URL";
        QTest::newRow("homepage") << "vendor_self_update" << 1 << "Homepage URL";
        QTest::newRow("download") << "direct_download" << 2 << "Download URL";
        QTest::newRow("cask token") << "cask" << 3 << "Homebrew Cask token";
        QTest::newRow("item id") << "mas" << 4 << "Mac App Store item ID";
    }
    void contributeRefusesOptionLikeValues()
    {
        QFETCH(QString, mechanism);
        QFETCH(int, fieldIndex);
        QFETCH(QString, name);
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        sheet->mechanismButton(mechanism)->click();
        const QList<QLineEdit *> fields{sheet->feedField(), sheet->homepageField(), sheet->downloadField(),
                                        sheet->caskField(), sheet->masField()};
        // The mechanism's own field holds something valid unless it is the one tested.
        if (mechanism == QLatin1String("direct_download") && fieldIndex != 2)
            QTest::keyClicks(sheet->downloadField(), QStringLiteral("https://d.example"));
        QTest::keyClicks(fields.at(fieldIndex), QStringLiteral("--push"));
        QVERIFY(sheet->saveButton()->isEnabled());
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->isSubmitting(); }));
        QVERIFY(sheet->errorMessage());
        QVERIFY(sheet->errorMessage()->contains(name));
        QVERIFY(sheet->errorLine()->isVisibleTo(sheet));
        QCOMPARE(sheet->errorLine()->color().dark(), QStringLiteral("#E57373"));
        QVERIFY(sheet->saveButton()->isEnabled());
        QVERIFY(!journal().contains("\"contribute\""));
        sheet->close();
    }

    // The engine refuses: its words in red, everything typed kept, and a
    // second Save clears the old error before it runs.
    void contributeEngineFailure()
    {
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        QTest::keyClicks(sheet->feedField(), QStringLiteral("ftp://mossgrid.example/feed"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->isSubmitting(); }));
        QVERIFY(!sheet.isNull());
        QVERIFY(sheet->errorMessage());
        QVERIFY2(sheet->errorMessage()->contains(QStringLiteral("must be a web address")),
                 qPrintable(*sheet->errorMessage()));
        QVERIFY(sheet->errorLine()->isVisibleTo(sheet));
        QVERIFY(sheet->saveButton()->isEnabled());
        QVERIFY(sheet->cancelButton()->isEnabled());
        QCOMPARE(sheet->feedField()->text(), QStringLiteral("ftp://mossgrid.example/feed"));
        QVERIFY(journal().contains(call({"contribute", "--bundle-id", "org.sim.mossgrid", "--mechanism", "sparkle",
                                         "--feed-url", "ftp://mossgrid.example/feed"})));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(!sheet->errorMessage());
        QVERIFY(!sheet->errorLine()->isVisibleTo(sheet));
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->isSubmitting(); }));
        sheet->close();
    }

    // Closed while the engine runs: a failure becomes the model's error.
    void contributeClosedMidCall()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"contribute","exit":1,"stderr":"Catalog locked.","delay":0.3}]})"));
        QPointer<ContributeSheet> sheet = openContribute("org.sim.mossgrid");
        QTest::keyClicks(sheet->feedField(), QStringLiteral("https://m.example/f"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QVERIFY(sheet->isSubmitting());
        sheet->close();
        QVERIFY(VarnoTest::waitUntil([&] { return sheet.isNull(); }));
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->error().has_value(); }));
        QVERIFY(f->model->error()->contains(QStringLiteral("Catalog locked.")));
    }
};

// The update-run sheet over the model's state: set states as a table, and a
// live streamed run with its controls.
class TestUpdateFlowSheet : public QObject {
    Q_OBJECT

    static AppRecord rec(const char *id, const char *name, const char *mechanism, bool outdated)
    {
        return makeRecord(QStringLiteral(R"({"bundle_id":"%1","app_name":"%2","update_mechanism":"%3",)"
                                         R"("current_version":"1.0","latest_version":"%4"})")
                              .arg(QLatin1String(id), QLatin1String(name), QLatin1String(mechanism),
                                   outdated ? QStringLiteral("2.0") : QStringLiteral("1.0"))
                              .toUtf8());
    }

    static UpdateEvent queueStart(const QStringList &ids)
    {
        UpdateEvent::QueueStart start;
        start.count = ids.size();
        for (const QString &id : ids)
            start.apps.append(UpdateEvent::QueuedApp{id, id, std::nullopt, std::nullopt, std::nullopt});
        return UpdateEvent(start);
    }
    static UpdateEvent appStart(const char *id) { return UpdateEvent(UpdateEvent::AppStart{id, 1, 1, "installing"}); }
    static UpdateEvent appDone(const char *id, bool success, bool skipped = false, const char *code = nullptr)
    {
        UpdateEvent::AppDone done;
        done.bundleId = QString::fromLatin1(id);
        done.success = success;
        done.skipped = skipped;
        if (!success)
            done.error = QStringLiteral("It went wrong.");
        if (code)
            done.errorCode = QString::fromLatin1(code);
        return UpdateEvent(done);
    }

    // Gives the model `count` outdated cask apps named `<prefix><i>` and
    // returns their ids in order.
    static QStringList setOutdatedApps(AppModel &model, const char *prefix, int count)
    {
        QList<AppRecord> apps;
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            const QByteArray id = prefix + QByteArray::number(i);
            apps.append(rec(id.constData(), id.constData(), "cask", true));
            ids.append(QString::fromLatin1(id));
        }
        model.setApps(apps);
        return ids;
    }

    static QStringList rowIds(const QList<UpdateRowView *> &rows)
    {
        QStringList ids;
        for (const UpdateRowView *row : rows)
            ids.append(row->app().bundle_id);
        return ids;
    }

    std::unique_ptr<AppearanceTest::ReduceMotionScope> m_noMotion;

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }
    void init() { m_noMotion = std::make_unique<AppearanceTest::ReduceMotionScope>(true); }
    void cleanup() { m_noMotion.reset(); }

    void pictures_data()
    {
        QTest::addColumn<QList<UpdateEvent>>("events");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("completion");
        QTest::addColumn<QStringList>("waiting");

        const QStringList all{"a", "b", "c"};
        QTest::newRow("before the first event") << QList<UpdateEvent>{} << QStringList{"a", "b", "c"}
                                                << "Waiting to start..." << false << "" << QStringList{};
        QTest::newRow("queued") << QList<UpdateEvent>{queueStart(all)} << QStringList{"a", "b", "c"}
                                << "Up next in the queue..." << false << "" << QStringList{};
        QTest::newRow("running first") << QList<UpdateEvent>{queueStart(all), appStart("a"), appDone("a", true),
                                                             appStart("b")}
                                       << QStringList{"b", "c", "a"} << "Running your update queue..." << false << ""
                                       << QStringList{};
        QTest::newRow("paused") << QList<UpdateEvent>{queueStart(all), appStart("a"),
                                                      UpdateEvent(UpdateEvent::QueuePaused{})}
                                << QStringList{"a", "b", "c"} << "Queue paused." << false << "" << QStringList{};
        QTest::newRow("finished with a failure and a skip")
            << QList<UpdateEvent>{queueStart(all),
                                  appStart("a"),
                                  appDone("a", false, false, "BREW_LOCKED"),
                                  appStart("b"),
                                  appDone("b", true),
                                  appStart("c"),
                                  appDone("c", false, true, "UPDATE_MODE_ASK_HEADLESS")}
            << QStringList{"a", "c", "b"} << "All done." << true
            << "1 app couldn't be updated and 1 skipped — see details above." << QStringList{};
        QTest::newRow("all done while still paused")
            << QList<UpdateEvent>{queueStart({"a"}), appStart("a"), UpdateEvent(UpdateEvent::QueuePaused{}),
                                  appDone("a", true)}
            << QStringList{"a"} << "All done." << true << "1 app updated; 2 are still waiting for an update."
            << QStringList{};
        QTest::newRow("waiting apps outside the run")
            << QList<UpdateEvent>{queueStart({"a"}),  appStart("a"),
                                  appDone("a", true), queueStart({"b"}),
                                  appStart("b"),      appDone("b", false, true, "UPDATE_MODE_ASK_HEADLESS"),
                                  queueStart({"c"})}
            << QStringList{"c", "b", "a"} << "Up next in the queue..." << false << "" << QStringList{};
    }
    void pictures()
    {
        QFETCH(QList<UpdateEvent>, events);
        QFETCH(QStringList, rows);
        QFETCH(QString, subtitle);
        QFETCH(bool, finished);
        QFETCH(QString, completion);
        QFETCH(QStringList, waiting);
        AppModel model(FakeModelServices().services());
        model.setApps({rec("a", "Alder", "cask", true), rec("b", "Birch", "mas", true),
                       rec("c", "Cedar", "sparkle", true), rec("d", "Dogwood", "cask", false)});
        UpdateFlowView sheet(&model);
        sheet.show();
        for (const UpdateEvent &event : events)
            model.handleUpdateEvent(event);
        QVERIFY(sheet.hasPendingRefresh() || events.isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(!sheet.hasPendingRefresh());
        QCOMPARE(rowIds(sheet.rows()), rows);
        QCOMPARE(rowIds(sheet.waitingRows()), waiting);
        QCOMPARE(sheet.subtitle(), subtitle);
        QCOMPARE(sheet.allTerminal(), finished);
        QCOMPARE(sheet.completionText(), completion);
        QCOMPARE(sheet.doneButton()->isEnabled(), finished);
        QCOMPARE(sheet.doneButton()->text(), finished ? QStringLiteral("Done") : QStringLiteral("Working..."));
        QCOMPARE(sheet.escapeLine()->isVisibleTo(&sheet), !finished);
        QCOMPARE(sheet.mascot()->variant(), finished ? BruskVariant::curator : BruskVariant::craftsman);
        QCOMPARE(sheet.waitingHeading()->isVisibleTo(&sheet), !waiting.isEmpty());
        // Each row shows what the rules make of the model's state.
        for (UpdateRowView *row : sheet.rows()) {
            const auto incident = model.incidents().contains(row->app().bundle_id)
                ? std::optional<AppIncident>(model.incidents().value(row->app().bundle_id))
                : std::nullopt;
            QCOMPARE(row->content(),
                     UpdateRowView::contentFor(row->app(), model.updateState(row->app().bundle_id), incident));
            QCOMPARE(row->accessibleName(), row->app().app_name + QStringLiteral(", ") + row->content().primaryLine);
            QCOMPARE(bool(row->incidentButton()), row->content().showsIncidentAction);
        }
    }

    // The header shows what the rules make of the run, whichever way the run
    // got there: a change to a rule is a change to the sheet.
    void headerFollowsTheRules_data()
    {
        QTest::addColumn<QList<UpdateEvent>>("events");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("completion");

        const QStringList all{"a", "b", "c"};
        const auto run = [](const QStringList &ids, QList<UpdateEvent> ends) {
            QList<UpdateEvent> events{queueStart(ids)};
            events.append(ends);
            return events;
        };
        QTest::newRow("in order") << run(all, {appDone("a", true), appDone("b", true), appDone("c", true)}) << "All done."
                                  << "The library is in order.";
        QTest::newRow("one skipped") << run(all, {appDone("a", true), appDone("b", false, true), appDone("c", true)})
                                     << "All done."
                                     << "1 app skipped.";
        QTest::newRow("three skipped")
            << run(all, {appDone("a", false, true), appDone("b", false, true), appDone("c", false, true)}) << "All done."
            << "3 apps skipped.";
        QTest::newRow("one failed") << run(all, {appDone("a", false), appDone("b", true), appDone("c", true)})
                                    << "All done."
                                    << "1 app couldn't be updated — see details above.";
        QTest::newRow("two failed") << run(all, {appDone("a", false), appDone("b", false), appDone("c", true)})
                                    << "All done."
                                    << "2 apps couldn't be updated — see details above.";
        QTest::newRow("failed and skipped")
            << run(all, {appDone("a", false), appDone("b", false), appDone("c", false, true)}) << "All done."
            << "2 apps couldn't be updated and 1 skipped — see details above.";
        // b and c, outdated, wait still: the library is not in order.
        QTest::newRow("only the apps taking part count")
            << run({"a", "zz"}, {appDone("a", true), appDone("zz", false)}) << "All done."
            << "1 app updated; 2 are still waiting for an update.";
        QTest::newRow("none of the library: every app of the run counts")
            << run({"yy", "zz"}, {appDone("yy", false), appDone("zz", false)}) << "All done."
            << "2 apps couldn't be updated — see details above.";
        QTest::newRow("running") << run(all, {appDone("a", false), appStart("b")}) << "Running your update queue..."
                                 << "";
        QTest::newRow("queued") << run(all, {appDone("a", true)}) << "Up next in the queue..."
                                << "";
        QTest::newRow("paused") << run(all, {UpdateEvent(UpdateEvent::QueuePaused{})}) << "Queue paused."
                                << "";
    }
    void headerFollowsTheRules()
    {
        QFETCH(QList<UpdateEvent>, events);
        QFETCH(QString, subtitle);
        QFETCH(QString, completion);
        AppModel model(FakeModelServices().services());
        model.setApps({rec("a", "Alder", "cask", true), rec("b", "Birch", "mas", true),
                       rec("c", "Cedar", "sparkle", true), rec("d", "Dogwood", "cask", false)});
        UpdateFlowView sheet(&model);
        sheet.show();
        for (const UpdateEvent &event : events) {
            model.handleUpdateEvent(event);
            // Drawn after each event, so that the sheet's counts follow the run
            // step by step.
            sheet.refresh();
        }
        const QHash<QString, UpdateState> &progress = model.updateProgress();
        const QList<AppRecord> active = UpdateRunOracle::activeApps(model.apps(), progress);
        const bool terminal = UpdateFlowView::isTerminal(model.outdatedApps(), progress);
        QCOMPARE(sheet.allTerminal(), terminal);
        QCOMPARE(sheet.subtitle(), UpdateFlowView::headerSubtitle(active, progress, model.isPaused(), terminal));
        QCOMPARE(sheet.completionText(),
                 UpdateFlowView::completionMessage(active, progress, terminal, model.appsAwaitingUpdate()));
        QCOMPARE(sheet.subtitle(), subtitle);
        QCOMPARE(sheet.completionText(), completion);
    }

    // An app held for approval and not in the run gets the waiting section,
    // with the approve remedy; one that is in the run shows once.
    void waitingSection()
    {
        AppModel model(FakeModelServices().services());
        AppRecord waiting = rec("w", "Willow", "cask", false);
        waiting.last_incident_code = QStringLiteral("UPDATE_MODE_ASK_HEADLESS");
        waiting.last_incident_kind = QStringLiteral("skipped");
        model.setApps({rec("a", "Alder", "cask", true), waiting});
        model.reconcileIncidents(model.apps(), model.incidentEventSeq());
        QVERIFY(model.waitsForApproval(QStringLiteral("w")));
        QVERIFY(!model.waitsForApproval(QStringLiteral("a")));
        UpdateFlowView sheet(&model);
        sheet.show();
        QCOMPARE(rowIds(sheet.rows()), QStringList{"a"});
        QCOMPARE(rowIds(sheet.waitingRows()), QStringList{"w"});
        QVERIFY(sheet.waitingHeading()->isVisibleTo(&sheet));
        UpdateRowView *row = sheet.waitingRows().constFirst();
        QCOMPARE(row->content().primaryLine,
                 RemediationRegistry::shared().cause(QStringLiteral("UPDATE_MODE_ASK_HEADLESS")));
        QVERIFY(row->incidentButton());
        QCOMPARE(row->incidentButton()->button()->text(), QStringLiteral("Approve"));

        // Once it takes part in a run it appears once, among the main rows.
        model.handleUpdateEvent(queueStart({"a", "w"}));
        sheet.refresh();
        QCOMPARE(rowIds(sheet.rows()), (QStringList{"a", "w"}));
        QVERIFY(sheet.waitingRows().isEmpty());
        QVERIFY(!sheet.waitingHeading()->isVisibleTo(&sheet));
    }

    // The sheet shows the rules' lists: the main list in display order, then
    // the waiting section, one row per bundle id for its first record in the
    // library, before and during a run.
    void rowsFollowTheRules()
    {
        const auto shown = [](const QList<UpdateRowView *> &rows) {
            QStringList out;
            for (const UpdateRowView *row : rows)
                out.append(row->app().bundle_id + QLatin1Char('/') + row->app().app_name);
            return out;
        };
        const auto ruled = [](const QList<AppRecord> &apps) {
            QStringList out;
            for (const AppRecord &app : apps)
                out.append(app.bundle_id + QLatin1Char('/') + app.app_name);
            return out;
        };
        AppModel model(FakeModelServices().services());
        AppRecord waiting = rec("w", "Willow", "cask", false);
        waiting.last_incident_code = QStringLiteral("UPDATE_MODE_ASK_HEADLESS");
        waiting.last_incident_kind = QStringLiteral("skipped");
        AppRecord waitingAgain = waiting;
        waitingAgain.app_name = QStringLiteral("Willow again");
        model.setApps({rec("x", "Xeric", "cask", false), rec("x", "Xeric again", "cask", true),
                       rec("a", "Alder", "cask", true), waiting, rec("b", "Birch", "mas", true), waitingAgain,
                       rec("a", "Alder again", "cask", true)});
        model.reconcileIncidents(model.apps(), model.incidentEventSeq());
        UpdateFlowView sheet(&model);
        sheet.show();
        for (const QList<UpdateEvent> &step :
             {QList<UpdateEvent>{}, QList<UpdateEvent>{queueStart({"x", "w", "a"}), appStart("a")},
              QList<UpdateEvent>{appDone("a", false)}}) {
            for (const UpdateEvent &event : step)
                model.handleUpdateEvent(event);
            sheet.refresh();
            const QHash<QString, UpdateState> &progress = model.updateProgress();
            const QList<AppRecord> main = UpdateRunOracle::displayOrder(UpdateRunOracle::activeApps(model.apps(),
                                                                                                    progress),
                                                                        progress);
            QList<AppRecord> waiting;
            for (const AppRecord &app : model.apps()) {
                if (model.waitsForApproval(app.bundle_id))
                    waiting.append(app);
            }
            const QList<AppRecord> waitingRows = UpdateRunOracle::waitingSectionApps(waiting, main);
            QCOMPARE(shown(sheet.rows()), ruled(main));
            QCOMPARE(shown(sheet.waitingRows()), ruled(waitingRows));
            QCOMPARE(sheet.rowCount(), main.size() + waitingRows.size());
        }
        // What the rules give here, so that they cannot agree on nothing.
        QCOMPARE(shown(sheet.rows()), (QStringList{"a/Alder", "x/Xeric", "w/Willow"}));
        QVERIFY(sheet.waitingRows().isEmpty());
    }

    // A failure whose remedy is none takes no room: the row's remedy button
    // stays hidden (no empty, unnamed button), and one with a remedy shows.
    void remedyButtonShowsOnlyWithARemedy()
    {
        AppModel model(FakeModelServices().services());
        model.setApps({rec("s", "Signet", "cask", true), rec("n", "Netherby", "cask", true)});
        UpdateFlowView sheet(&model);
        sheet.show();
        model.handleUpdateEvent(queueStart({"s", "n"}));
        model.handleUpdateEvent(appDone("s", false, false, "SIG_TEAM_MISMATCH"));
        model.handleUpdateEvent(appDone("n", false, false, "NETWORK_TIMEOUT"));
        sheet.refresh();
        QCOMPARE(rowIds(sheet.rows()), (QStringList{"s", "n"}));
        for (UpdateRowView *row : sheet.rows()) {
            IncidentActionButton *remedy = row->incidentButton();
            QVERIFY(remedy);
            const bool offered = row->app().bundle_id == QStringLiteral("n");
            QCOMPARE(remedy->spec().visible, offered);
            QCOMPARE(remedy->isVisibleTo(row), offered);
            if (offered)
                QVERIFY(!remedy->button()->accessibleName().isEmpty());
        }
    }

    // Assistive technology reads the rows in the order they show in, not in
    // the order they were made: an app that starts running moves up, one
    // that is done moves down, and the tree follows.
    void rowsReadInScreenOrder()
    {
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.order.", 6);
        UpdateFlowView sheet(&model);
        sheet.show();
        model.handleUpdateEvent(queueStart(ids));
        sheet.refresh();
        QCOMPARE(sheet.rows().size(), 6);
        const QByteArray first = ids.first().toLatin1();
        const QByteArray last = ids.last().toLatin1();
        model.handleUpdateEvent(appStart(first.constData()));
        model.handleUpdateEvent(appDone(first.constData(), true));
        model.handleUpdateEvent(appStart(last.constData()));
        sheet.refresh();
        const QList<UpdateRowView *> shown = sheet.rows();
        QCOMPARE(shown.size(), 6);
        QCOMPARE(shown.constFirst()->app().bundle_id, ids.last());
        QCOMPARE(shown.constLast()->app().bundle_id, ids.first());
        for (qsizetype i = 1; i < shown.size(); ++i)
            QVERIFY(shown.at(i - 1)->y() < shown.at(i)->y());
        QAccessibleInterface *host = QAccessible::queryAccessibleInterface(shown.constFirst()->parentWidget());
        QVERIFY(host);
        QList<UpdateRowView *> read;
        for (int i = 0; i < host->childCount(); ++i) {
            if (auto *row = qobject_cast<UpdateRowView *>(host->child(i)->object()))
                read.append(row);
        }
        QCOMPARE(read, shown);
    }

    // Rows are updated in place: a burst of events redraws once, and no row
    // is made again while the run goes on.
    void rowsUpdateInPlace()
    {
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.bench.", 40);
        UpdateFlowView sheet(&model);
        sheet.show();
        model.handleUpdateEvent(queueStart(ids));
        sheet.refresh();
        const QList<UpdateRowView *> before = sheet.rows();
        const int refreshes = sheet.refreshCount();
        for (const QString &id : ids) {
            model.handleUpdateEvent(UpdateEvent(UpdateEvent::AppStart{id, 1, 40, "installing"}));
            UpdateEvent::AppDone done;
            done.bundleId = id;
            done.success = true;
            model.handleUpdateEvent(UpdateEvent(done));
        }
        QCoreApplication::processEvents();
        QCOMPARE(sheet.refreshCount(), refreshes + 1);
        QVERIFY(sheet.allTerminal());
        QList<UpdateRowView *> after = sheet.rows();
        QCOMPARE(after.size(), before.size());
        for (UpdateRowView *row : before)
            QVERIFY(after.contains(row));
        // The list scrolls beyond its height.
        QCOMPARE(sheet.list()->height(), UpdateFlowView::kMaximumListHeight);
    }

    // A run of thousands of apps costs the same per change whatever its
    // length: the sheet builds rows only near the visible part of the list
    // (and one for every remedy), a change of one app's state updates that
    // app's row alone, and tells no other app's remedy button anything.
    // A list longer than its area ends in a hairline with room under it:
    // the row its lower edge cuts never runs into what follows (the
    // Working… button, or the closing line once the run is over).
    void aCutListIsSetOffFromWhatFollows_data()
    {
        QTest::addColumn<int>("apps");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("cut");
        QTest::newRow("two apps, running") << 2 << false << false;
        QTest::newRow("twenty apps, running") << 20 << false << true;
        QTest::newRow("twenty apps, finished") << 20 << true << true;
    }

    void aCutListIsSetOffFromWhatFollows()
    {
        QFETCH(int, apps);
        QFETCH(bool, finished);
        QFETCH(bool, cut);
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.edge.", apps);
        UpdateFlowView sheet(&model);
        sheet.show();
        model.handleUpdateEvent(queueStart(ids));
        if (finished) {
            for (const QString &id : ids) {
                const QByteArray bytes = id.toLatin1();
                model.handleUpdateEvent(appStart(bytes.constData()));
                model.handleUpdateEvent(appDone(bytes.constData(), true));
            }
        }
        sheet.refresh();
        QCoreApplication::processEvents();
        QCOMPARE(sheet.allTerminal(), finished);
        QScrollArea *list = sheet.list();
        QCOMPARE(list->verticalScrollBar()->maximum() > 0, cut);
        QCOMPARE(sheet.listEdge()->isVisibleTo(&sheet), cut);
        // What follows the list: the closing line when the run is over, else
        // the Done button.
        QWidget *next = finished ? static_cast<QWidget *>(sheet.completionLabel())
                                 : static_cast<QWidget *>(sheet.doneButton());
        QVERIFY(next->isVisibleTo(&sheet));
        const int listBottom = list->mapTo(&sheet, QPoint(0, list->height())).y();
        const int nextTop = next->mapTo(&sheet, QPoint(0, 0)).y();
        if (cut) {
            const QRect edge(sheet.listEdge()->mapTo(&sheet, QPoint(0, 0)), sheet.listEdge()->size());
            QVERIFY2(edge.top() >= listBottom && edge.bottom() < nextTop,
                     qPrintable(QStringLiteral("list ends at %1, edge %2-%3, next at %4")
                                    .arg(listBottom)
                                    .arg(edge.top())
                                    .arg(edge.bottom())
                                    .arg(nextTop)));
            QVERIFY(nextTop - listBottom >= UpdateFlowView::kListEdgeRoom);
        }
    }

    void closingLineFadesInWithoutAGraphicsEffect()
    {
        // A graphics effect draws its widget through QWidget::render, which
        // walks every widget of the window (each row the list has built) on
        // every frame of the fade: the line's text colour fades instead.
        const AppearanceTest::ReduceMotionScope motion(false);
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.fade.", 3);
        UpdateFlowView sheet(&model);
        sheet.show();
        model.handleUpdateEvent(queueStart(ids));
        sheet.refresh();
        QCoreApplication::processEvents();
        for (const QString &id : ids) {
            const QByteArray bytes = id.toLatin1();
            model.handleUpdateEvent(appStart(bytes.constData()));
            model.handleUpdateEvent(appDone(bytes.constData(), true));
        }
        sheet.refresh();
        QLabel *line = sheet.completionLabel();
        const QColor full = VarnoColor::textSecondary().resolved();
        QVERIFY(line->isVisibleTo(&sheet));
        QCOMPARE(line->text(), QStringLiteral("The library is in order."));
        QVERIFY(!line->graphicsEffect());
        QVERIFY(line->palette().color(QPalette::WindowText).alphaF() < full.alphaF());
        QTRY_COMPARE_WITH_TIMEOUT(line->palette().color(QPalette::WindowText), full, 10000);
        QVERIFY(!line->graphicsEffect());
    }

    void largeRunTouchesOnlyWhatChanged()
    {
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.large.", 2000);
        UpdateFlowView sheet(&model);
        sheet.show();
        model.handleUpdateEvent(queueStart(ids));
        QCoreApplication::processEvents();
        const auto rowWidgets = [&sheet] { return sheet.findChildren<UpdateRowView *>().size(); };
        QVERIFY2(rowWidgets() < 60, qPrintable(QString::number(rowWidgets())));

        // Every tenth of the first 300 fails and keeps a remedy button.
        for (int i = 0; i < 300; ++i) {
            const QByteArray id = ids.at(i).toLatin1();
            model.handleUpdateEvent(appStart(id.constData()));
            model.handleUpdateEvent(i % 10 == 9 ? appDone(id.constData(), false, false, "BREW_LOCKED")
                                                : appDone(id.constData(), true));
        }
        QCoreApplication::processEvents();
        QVERIFY2(rowWidgets() < 60 + 30, qPrintable(QString::number(rowWidgets())));
        QList<IncidentActionButton *> buttons = sheet.findChildren<IncidentActionButton *>();
        QCOMPARE(buttons.size(), 30);

        // One more app starts and ends: one row is updated each time, and the
        // remedy buttons of the others hear nothing of it.
        struct ButtonChanges : QObject {
            int count = 0;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::ToolTipChange && qobject_cast<IncidentActionButton *>(watched->parent()))
                    ++count;
                return false;
            }
        } changes;
        qApp->installEventFilter(&changes);
        const QByteArray next = ids.at(1500).toLatin1();
        model.handleUpdateEvent(appStart(next.constData()));
        sheet.refresh();
        QCOMPARE(sheet.rowsUpdatedByLastRefresh(), 1);
        model.handleUpdateEvent(appDone(next.constData(), true));
        sheet.refresh();
        QCOMPARE(sheet.rowsUpdatedByLastRefresh(), 1);
        qApp->removeEventFilter(&changes);
        QCOMPARE(changes.count, 0);
        // What the sheet shows follows the model all the same.
        QCOMPARE(sheet.rows().constFirst()->state().kind(), UpdateState::Kind::failed);
        QCOMPARE(sheet.subtitle(), QStringLiteral("Up next in the queue..."));
        QCOMPARE(sheet.rowCount(), 2000);
    }

    // Tab reads the sheet top to bottom once a run has ended: the close
    // button, the list, each row's remedy in the rows' order (the waiting
    // section's last), then Done; the remedies the run made come before
    // Done, not after it.
    void tabReadsTheSheetTopToBottom_data()
    {
        QTest::addColumn<QList<UpdateEvent>>("events");
        QTest::addColumn<QStringList>("remedies"); // the rows whose remedy Tab reaches, in order
        const QStringList all{"t.a", "t.b", "t.c", "t.d"};
        QTest::newRow("one failure") << QList<UpdateEvent>{queueStart(all),
                                                           appStart("t.a"),
                                                           appDone("t.a", true),
                                                           appStart("t.b"),
                                                           appDone("t.b", false, false, "BREW_LOCKED"),
                                                           appStart("t.c"),
                                                           appDone("t.c", true),
                                                           appStart("t.d"),
                                                           appDone("t.d", true)}
                                     << QStringList{"t.b"};
        QTest::newRow("failures and an OK to wait for")
            << QList<UpdateEvent>{queueStart(all),
                                  appStart("t.a"),
                                  appDone("t.a", false, true, "UPDATE_MODE_ASK_HEADLESS"),
                                  appStart("t.b"),
                                  appDone("t.b", false, false, "BREW_NO_CASK"),
                                  appStart("t.c"),
                                  appDone("t.c", true),
                                  appStart("t.d"),
                                  appDone("t.d", false, false, "BREW_LOCKED")}
            << QStringList{"t.b", "t.d", "t.a"};
    }

    void tabReadsTheSheetTopToBottom()
    {
        QFETCH(QList<UpdateEvent>, events);
        QFETCH(QStringList, remedies);
        AppModel model(FakeModelServices().services());
        model.setApps({rec("t.a", "Alpha", "cask", true), rec("t.b", "Beta", "cask", true),
                       rec("t.c", "Gamma", "cask", true), rec("t.d", "Delta", "cask", true)});
        UpdateFlowView sheet(&model);
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        for (const UpdateEvent &event : std::as_const(events)) {
            model.handleUpdateEvent(event);
            sheet.refresh();
        }
        QVERIFY(sheet.allTerminal());
        QVERIFY(sheet.doneButton()->isEnabled());

        QList<QWidget *> expected{sheet.closeButton(), sheet.list()};
        QStringList reached;
        for (const QList<UpdateRowView *> &rows : {sheet.rows(), sheet.waitingRows()}) {
            for (UpdateRowView *row : rows) {
                if (row->incidentButton() && FocusChain::isTabStop(row->incidentButton()->button())) {
                    expected.append(row->incidentButton()->button());
                    reached.append(row->app().bundle_id);
                }
            }
        }
        QCOMPARE(reached, remedies);
        expected.append(sheet.doneButton());
        sheet.closeButton()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> walked{QApplication::focusWidget()};
        walked += KeyboardTest::walk(int(expected.size()));
        expected.append(sheet.closeButton()); // and round again
        QCOMPARE(KeyboardTest::describe(walked), KeyboardTest::describe(expected));
    }

    // The run's list from the keyboard: Down, Up, Home and End take the
    // focus from row to row, each read by its name ("Beta, …"), in the order
    // the list shows them, down to a row far below the part in view; Tab
    // from a row goes on to its remedy.
    void listRowsReadWithTheArrowKeys()
    {
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.keys.", 150);
        UpdateFlowView sheet(&model);
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        model.handleUpdateEvent(queueStart(ids));
        for (int i = 0; i < ids.size(); ++i) {
            const QByteArray id = ids.at(i).toLatin1();
            model.handleUpdateEvent(appStart(id.constData()));
            // The first fails (its row heads the list, with a remedy); the rest are updated.
            model.handleUpdateEvent(i == 0 ? appDone(id.constData(), false, false, "BREW_LOCKED")
                                           : appDone(id.constData(), true));
        }
        sheet.refresh();
        QVERIFY(sheet.allTerminal());
        const auto rowOf = [](QWidget *widget) {
            UpdateRowView *row = nullptr;
            for (QWidget *w = widget; w && !row; w = w->parentWidget())
                row = qobject_cast<UpdateRowView *>(w);
            return row;
        };
        const auto focusedRow = [] { return qobject_cast<UpdateRowView *>(QApplication::focusWidget()); };
        const auto inView = [&sheet](const UpdateRowView *row) {
            const QRect shown(QPoint(0, sheet.list()->verticalScrollBar()->value()), sheet.list()->viewport()->size());
            return shown.contains(row->geometry());
        };
        // In the order the list shows: the failure, then the updated apps by the library's order.
        const UpdateRowView *top = sheet.rows().constFirst();
        QCOMPARE(top->app().bundle_id, ids.first());

        sheet.list()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet.list(), Qt::Key_Down);
        UpdateRowView *row = focusedRow();
        QVERIFY(row);
        QCOMPARE(row->app().bundle_id, ids.first());
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(row);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QVERIFY2(item->text(QAccessible::Name).startsWith(row->app().app_name + QStringLiteral(", ")),
                 qPrintable(item->text(QAccessible::Name)));
        // Up at the top goes nowhere.
        QTest::keyClick(row, Qt::Key_Up);
        QCOMPARE(focusedRow(), row);

        QTest::keyClick(row, Qt::Key_Down);
        row = focusedRow();
        QVERIFY(row);
        QCOMPARE(row->app().bundle_id, ids.at(1));
        QVERIFY(inView(row));

        QTest::keyClick(row, Qt::Key_End);
        row = focusedRow();
        QVERIFY(row);
        QCOMPARE(row->app().bundle_id, ids.last());
        QVERIFY2(inView(row), "the last row is scrolled into view");
        QVERIFY(sheet.list()->verticalScrollBar()->value() > 0);
        QTest::keyClick(row, Qt::Key_Down);
        QCOMPARE(focusedRow(), row);
        QTest::keyClick(row, Qt::Key_Up);
        row = focusedRow();
        QVERIFY(row);
        QCOMPARE(row->app().bundle_id, ids.at(ids.size() - 2));

        QTest::keyClick(row, Qt::Key_Home);
        row = focusedRow();
        QVERIFY(row);
        QCOMPARE(row->app().bundle_id, ids.first());
        QVERIFY(inView(row));
        // Its remedy is the next Tab stop.
        QTest::keyClick(row, Qt::Key_Tab);
        QVERIFY(row->incidentButton());
        QCOMPARE(QApplication::focusWidget(), row->incidentButton()->button());
        QCOMPARE(rowOf(QApplication::focusWidget()), row);
    }

    // Rows far from the visible part of the list are not placed, but every
    // remedy stays reachable: Tab goes on from remedy to remedy, and the row
    // that takes the focus is scrolled into view. A remedy's row out of
    // sight is not redrawn as it changes; one in view is.
    void tabReachesEveryRemedy()
    {
        AppModel model(FakeModelServices().services());
        const QStringList ids = setOutdatedApps(model, "org.tab.", 150);
        UpdateFlowView sheet(&model);
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        model.handleUpdateEvent(queueStart(ids));
        // One failure heads the list; the skipped apps that wait for an OK end it, far below.
        model.handleUpdateEvent(appStart("org.tab.0"));
        model.handleUpdateEvent(appDone("org.tab.0", false, false, "BREW_LOCKED"));
        QSet<QString> remedies{QStringLiteral("org.tab.0")};
        for (int i = 146; i < 150; ++i) {
            const QByteArray id = ids.at(i).toLatin1();
            model.handleUpdateEvent(appStart(id.constData()));
            model.handleUpdateEvent(appDone(id.constData(), false, true, "UPDATE_MODE_ASK_HEADLESS"));
            remedies.insert(ids.at(i));
        }
        sheet.refresh();
        QCOMPARE(sheet.findChildren<IncidentActionButton *>().size(), remedies.size());
        QCOMPARE(sheet.list()->verticalScrollBar()->value(), 0);

        // Within the list's visible part.
        const auto inView = [&sheet](const UpdateRowView *row) {
            const QRect shown(QPoint(0, sheet.list()->verticalScrollBar()->value()), sheet.list()->viewport()->size());
            return shown.intersects(row->geometry());
        };
        const auto rowOf = [](QWidget *widget) {
            UpdateRowView *row = nullptr;
            for (QWidget *w = widget; w && !row; w = w->parentWidget())
                row = qobject_cast<UpdateRowView *>(w);
            return row;
        };
        int outOfSight = 0;
        for (IncidentActionButton *button : sheet.findChildren<IncidentActionButton *>()) {
            const UpdateRowView *row = rowOf(button);
            QVERIFY(row && row->isVisible());
            QCOMPARE(row->updatesEnabled(), inView(row));
            outOfSight += !inView(row);
        }
        QCOMPARE(outOfSight, 4);

        UpdateRowView *first = sheet.rows().constFirst();
        QCOMPARE(first->app().bundle_id, QStringLiteral("org.tab.0"));
        first->incidentButton()->button()->setFocus(Qt::TabFocusReason);
        QSet<QString> reached;
        for (int press = 0; press < 20 && reached.size() < remedies.size(); ++press) {
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (const UpdateRowView *row = rowOf(focused)) {
                reached.insert(row->app().bundle_id);
                QVERIFY2(inView(row), qPrintable(row->app().bundle_id + QStringLiteral(" is out of view")));
                QVERIFY(row->updatesEnabled());
            }
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(reached, remedies);
        QVERIFY(sheet.list()->verticalScrollBar()->value() > 0);
    }

    // A live run against the engine stand-in: pause, resume, skip and stop
    // from the model's controller, the sheet following each.
    void liveRun()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        QVERIFY(fixture.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        model->clearUpdateProgress();
        auto sheet = std::make_unique<UpdateFlowView>(model);
        sheet->show();
        QCOMPARE(sheet->rows().size(), model->outdatedApps().size());
        QCOMPARE(sheet->subtitle(), QStringLiteral("Waiting to start..."));

        const auto consistent = [&] {
            sheet->refresh();
            for (UpdateRowView *row : sheet->rows()) {
                const AppModel::RunOutcome outcome = model->runOutcome(row->app().bundle_id);
                if (!(row->content()
                      == UpdateRowView::contentFor(row->app(), model->updateState(row->app().bundle_id),
                                                   outcome.incident, outcome.adoptedAwaitingUpdate)))
                    return false;
            }
            return true;
        };
        auto run = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() != nullptr; }));
        QVERIFY(VarnoTest::waitUntil([&] {
            return !sheet->rows().isEmpty() && sheet->rows().constFirst()->state().kind() == UpdateState::Kind::running;
        }));
        QCOMPARE(sheet->subtitle(), QStringLiteral("Running your update queue..."));
        QVERIFY(consistent());

        model->updateController()->send(QStringLiteral("pause"));
        QVERIFY(VarnoTest::waitUntil([&] { return sheet->subtitle() == QStringLiteral("Queue paused."); }));
        QVERIFY(!sheet->doneButton()->isEnabled());
        model->updateController()->send(QStringLiteral("resume"));
        QVERIFY(VarnoTest::waitUntil([&] { return sheet->subtitle() != QStringLiteral("Queue paused."); }));

        QVERIFY(VarnoTest::waitUntil(
            [&] { return sheet->rows().constFirst()->state().kind() == UpdateState::Kind::running; }));
        const QString skipped = sheet->rows().constFirst()->app().bundle_id;
        model->updateController()->send(QStringLiteral("skip"));
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateState(skipped).kind() == UpdateState::Kind::skipped; }));
        QVERIFY(consistent());

        model->updateController()->send(QStringLiteral("abort"));
        VarnoTest::await(std::move(run), 60s);
        QVERIFY(!model->isUpdating());
        QCoreApplication::processEvents();
        QVERIFY(consistent());
        // The subtitle and the button follow the model to the end.
        QCOMPARE(sheet->subtitle(),
                 UpdateFlowView::headerSubtitle(UpdateRunOracle::activeApps(model->apps(), model->updateProgress()),
                                                model->updateProgress(), model->isPaused(), sheet->allTerminal()));
        QCOMPARE(sheet->doneButton()->isEnabled(), sheet->allTerminal());
    }

    // Stopped while its first app updates, a run ends with the picture of
    // what the engine did, read from the engine's own library: nothing of
    // the run updated, nothing failed, every app of it skipped.
    void stoppedRunShowsWhatTheEngineDid()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        const auto engineLibrary = [](bool outdatedOnly) {
            QStringList arguments{QStringLiteral("list"), QStringLiteral("--json")};
            if (!outdatedOnly)
                arguments.append(QStringLiteral("--all"));
            QHash<QString, AppRecord> records;
            for (const AppRecord &record :
                 AppRecord::decodeList(VarnoTest::runEngine(arguments).standardOutput).value_or(QList<AppRecord>()))
                records.insert(record.bundle_id, record);
            return records;
        };
        const QHash<QString, AppRecord> before = engineLibrary(false);
        const QStringList queued = engineLibrary(true).keys();
        QVERIFY(queued.size() >= 2);
        // Each step of an update takes 30 s: the first app the engine really
        // updates is still under way when the run is stopped.
        QVERIFY(fixture.setKnobs(R"({"rules":[{"command":"update","step_delay":30}]})"));
        model->clearUpdateProgress();
        UpdateFlowView sheet(model);
        sheet.show();
        auto run = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] {
            return model->updateController()
                && std::any_of(model->updateProgress().cbegin(), model->updateProgress().cend(),
                               [](const UpdateState &s) { return s.kind() == UpdateState::Kind::running; });
        }));
        model->updateController()->send(QStringLiteral("abort"));
        VarnoTest::await(std::move(run), 60s);
        QCoreApplication::processEvents();

        // What the engine did: every app it queued is still outdated, and
        // none has a failure of this run on record.
        const QHash<QString, AppRecord> after = engineLibrary(false);
        const QStringList stillOutdated = engineLibrary(true).keys();
        for (const QString &id : queued) {
            QVERIFY2(stillOutdated.contains(id), qPrintable(id + QStringLiteral(" was updated")));
            const AppRecord &now = after.value(id);
            const bool failedNow = now.last_incident_kind == QStringLiteral("failed")
                && now.last_incident_at != before.value(id).last_incident_at;
            QVERIFY2(!failedNow, qPrintable(id + QStringLiteral(" failed")));
        }
        // The sheet shows exactly that: one row an app, each skipped, seen
        // from the top of the list and from its end (only the rows near the
        // view are laid out).
        QCOMPARE(sheet.rowCount(), int(queued.size()));
        QSet<QString> shown;
        const auto collect = [&] {
            for (const UpdateRowView *row : sheet.rows()) {
                shown.insert(row->app().bundle_id);
                QCOMPARE(row->state().kind(), UpdateState::Kind::skipped);
            }
        };
        collect();
        QScrollBar *scroll = sheet.list()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        QCoreApplication::processEvents();
        collect();
        QStringList rows(shown.cbegin(), shown.cend());
        rows.sort();
        QStringList expected = queued;
        expected.sort();
        QCOMPARE(rows, expected);
        QCOMPARE(sheet.subtitle(), QStringLiteral("All done."));
        QCOMPARE(sheet.completionText(), QStringLiteral("%1 apps skipped.").arg(queued.size()));
        QVERIFY(sheet.doneButton()->isEnabled());
    }

    // A run the app ended after Stop (its engine held before it queued
    // anything, or silent in the middle of an app, and deaf to the request
    // to terminate) ends like any run: a finished sheet ("All done.", Done,
    // no line about a queue that keeps running), a row for every app the run
    // was started for or the engine queued, each skipped as the Stop left it
    // ("Stopped while it was being updated" for the app cut off, with no
    // remedy), the closing line said as the sheet shows it, and the Stop's
    // sentence alone in the alert. The engine's own library is the judge:
    // none of those apps was updated.
    void forcedStopEndsLikeAnyRun_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("midRun");
        QTest::newRow("held before it starts")
            << QByteArray(R"({"command":"update","wait_for_file":"GATE","on_sigterm":"ignore"})") << false;
        QTest::newRow("silent in the middle of an app")
            << QByteArray(R"({"command":"update","ignore_controls":true,"on_sigterm":"ignore","silence":120,)"
                          R"("heartbeat":0})")
            << true;
    }

    void forcedStopEndsLikeAnyRun()
    {
        QFETCH(QByteArray, rule);
        QFETCH(bool, midRun);
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        const UpdateStream::Tuning saved = UpdateStream::tuning();
        const auto restore = qScopeGuard([&saved] { UpdateStream::setTuning(saved); });
        UpdateStream::Tuning tuning = saved;
        tuning.stopAnswerMs = 100;
        tuning.killGraceMs = 100;
        UpdateStream::setTuning(tuning);
        rule.replace("GATE", QFile::encodeName(VarnoPaths::appSupportDir() + QStringLiteral("/never-written")));
        QVERIFY(fixture.setKnobs("{\"rules\":[" + rule + "]}"));
        QSet<QString> apps;
        for (const AppRecord &app : model->outdatedApps())
            apps.insert(app.bundle_id);
        QVERIFY(apps.size() > 2);

        model->clearUpdateProgress();
        UpdateFlowView sheet(model);
        sheet.show();
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer heard(model, announcer);
        heard.setSheetShown([] { return true; });
        window.show();
        AnnouncementLog log(announcer);
        auto run = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() != nullptr; }));
        QString cutOff;
        // What the engine had reported as Stop went out (apps it skipped or
        // failed before it fell silent) stands.
        QHash<QString, UpdateState> atStop;
        if (midRun) {
            QVERIFY(VarnoTest::waitUntil([&] { return !model->updateRunTally().running.isEmpty(); }, 60s));
            cutOff = model->updateRunTally().running.constFirst();
            atStop = model->runProgress();
            apps = QSet<QString>(atStop.keyBegin(), atStop.keyEnd());
        }
        int failedAtStop = 0;
        int doneAtStop = 0;
        for (const UpdateState &state : std::as_const(atStop)) {
            failedAtStop += state.kind() == UpdateState::Kind::failed || state.kind() == UpdateState::Kind::quitDenied;
            doneAtStop += state.kind() == UpdateState::Kind::done;
        }
        QTRY_COMPARE(sheet.subtitle(),
                     midRun ? QStringLiteral("Running your update queue...") : QStringLiteral("Waiting to start..."));
        model->sendQueueControl(QStringLiteral("abort"));
        VarnoTest::await(std::move(run), 60s);
        QVERIFY(!model->isUpdating());
        QCoreApplication::processEvents();
        sheet.refresh();

        QCOMPARE(model->error().value_or(QString()), UpdateStream::stopUnansweredText());
        QVERIFY(sheet.allTerminal());
        QCOMPARE(sheet.subtitle(), QStringLiteral("All done."));
        QCOMPARE(sheet.doneButton()->text(), QStringLiteral("Done"));
        QVERIFY(sheet.doneButton()->isEnabled());
        QVERIFY(!sheet.escapeLine()->isVisibleTo(&sheet));
        QCOMPARE(sheet.rowCount(), int(apps.size()));
        const qsizetype skipped = apps.size() - failedAtStop - doneAtStop;
        if (failedAtStop == 0) {
            QCOMPARE(sheet.completionText(), QStringLiteral("%1 apps skipped.").arg(skipped));
            QCOMPARE(log.said().last(), QStringLiteral("All done. %1 apps skipped.").arg(skipped));
        } else {
            QVERIFY2(sheet.completionText().endsWith(QStringLiteral(" and %1 skipped — see details above.").arg(skipped)),
                     qPrintable(sheet.completionText()));
            QVERIFY2(log.said().last().startsWith(QStringLiteral("All done. ")), qPrintable(log.said().last()));
        }
        QVERIFY(!log.said().contains(QStringLiteral("Waiting to start...")));

        const QSet<QString> stillOutdated = [] {
            QSet<QString> ids;
            const QByteArray listed = VarnoTest::runEngine({QStringLiteral("list"), QStringLiteral("--json")}).standardOutput;
            for (const AppRecord &record : AppRecord::decodeList(listed).value_or(QList<AppRecord>()))
                ids.insert(record.bundle_id);
            return ids;
        }();
        QSet<QString> seen;
        QScrollBar *scroll = sheet.list()->verticalScrollBar();
        for (const int at : {scroll->minimum(), scroll->maximum()}) {
            scroll->setValue(at);
            QCoreApplication::processEvents();
            for (const UpdateRowView *row : sheet.rows()) {
                const QString id = row->app().bundle_id;
                if (!apps.contains(id) || seen.contains(id))
                    continue;
                seen.insert(id);
                if (atStop.value(id).isFinal()) {
                    QCOMPARE(row->state(), atStop.value(id));
                    continue;
                }
                QVERIFY2(stillOutdated.contains(id), qPrintable(id + QStringLiteral(" was updated")));
                QCOMPARE(row->state().kind(), UpdateState::Kind::skipped);
                QCOMPARE(row->content().primaryLine,
                         id == cutOff ? QStringLiteral("Stopped while it was being updated")
                                      : QStringLiteral("Stopped at your request"));
                QVERIFY2(!row->incidentButton(), qPrintable(id));
            }
        }
        QCOMPARE(seen, apps);
    }

    // Skip while an app updates, then Stop: each row of the run says what
    // the engine's own event said of its app ("Skipped at your request",
    // "Stopped at your request"), never a failure an earlier scan recorded.
    void skippedAndStoppedRowsSayWhatTheRunDid()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        const QHash<QString, AppIncident> scanned = model->incidents();
        QVERIFY(!scanned.isEmpty());
        // Each step of an update takes 30 s: Skip and Stop land while an app updates.
        QVERIFY(fixture.setKnobs(R"({"rules":[{"command":"update","step_delay":30}]})"));
        model->clearUpdateProgress();
        UpdateFlowView sheet(model);
        sheet.show();
        const auto runningApp = [model]() -> QString {
            const QStringList &running = model->updateRunTally().running;
            return running.isEmpty() ? QString() : running.constFirst();
        };
        auto run = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() && !runningApp().isEmpty(); }));
        const QString first = runningApp();
        model->sendQueueControl(QStringLiteral("skip"));
        QVERIFY(VarnoTest::waitUntil([&] { return !runningApp().isEmpty() && runningApp() != first; }, 60s));
        // Stop ends the app under way and every app still queued.
        QSet<QString> stopped{runningApp()};
        for (auto it = model->runProgress().cbegin(); it != model->runProgress().cend(); ++it) {
            if (it->kind() == UpdateState::Kind::queued)
                stopped.insert(it.key());
        }
        model->sendQueueControl(QStringLiteral("abort"));
        VarnoTest::await(std::move(run), 60s);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet.hasPendingRefresh(); }));

        // What the engine did: it updated none of those apps. The one under
        // way was skipped; Stop ended every one after it.
        const QSet<QString> outdated = [] {
            QSet<QString> ids;
            const QByteArray listed = VarnoTest::runEngine({QStringLiteral("list"), QStringLiteral("--json")}).standardOutput;
            for (const AppRecord &record : AppRecord::decodeList(listed).value_or(QList<AppRecord>()))
                ids.insert(record.bundle_id);
            return ids;
        }();
        QHash<QString, QString> skippedBy{{first, QStringLiteral("Skipped at your request")}};
        for (const QString &id : std::as_const(stopped))
            skippedBy.insert(id, QStringLiteral("Stopped at your request"));
        for (auto it = skippedBy.cbegin(); it != skippedBy.cend(); ++it)
            QVERIFY2(outdated.contains(it.key()), qPrintable(it.key()));
        QVERIFY(skippedBy.size() > 2);
        int withAnEarlierIncident = 0;
        QSet<QString> seen;
        QScrollBar *scroll = sheet.list()->verticalScrollBar();
        for (const int at : {scroll->minimum(), scroll->maximum()}) {
            scroll->setValue(at);
            QCoreApplication::processEvents();
            for (const UpdateRowView *row : sheet.rows()) {
                const QString id = row->app().bundle_id;
                if (!skippedBy.contains(id) || seen.contains(id))
                    continue;
                seen.insert(id);
                withAnEarlierIncident += scanned.contains(id);
                // The engine's own sentence says what became of the app: the
                // row says it once, never "Skipped — Skipped at your request".
                QCOMPARE(row->content().primaryLine, skippedBy.value(id));
                QVERIFY(!row->incidentButton());
            }
        }
        QCOMPARE(seen.size(), skippedBy.size());
        QVERIFY2(withAnEarlierIncident > 0, "an app with a failure on record is among those skipped or stopped");

        // The app's card, in either layout, and its drawer say the same:
        // this run's event, never the failure the scan recorded.
        for (auto it = skippedBy.cbegin(); it != skippedBy.cend(); ++it) {
            const AppRecord *record = model->firstRecord(it.key());
            QVERIFY(record);
            const QString earlier = scanned.contains(it.key())
                ? RemediationRegistry::shared().cause(scanned.value(it.key()).code)
                : QString();
            const AppCardSimpleView simple(model, *record, {});
            const AppCardDetailView detail(model, *record, {});
            for (const AppTrustPresentation &card : {simple.presentation(), detail.presentation()}) {
                QCOMPARE(card.state, AppTrustState::skipped);
                QCOMPARE(card.detail.value_or(QString()), it.value());
            }
            ProvenanceDrawerView drawer(
                model, *record, [] {}, nullptr, false);
            const QStringList texts = drawer.visibleTexts();
            QVERIFY2(texts.contains(it.value()), qPrintable(texts.join(QStringLiteral(" | "))));
            if (!earlier.isEmpty()) {
                QVERIFY2(!texts.contains(earlier), qPrintable(it.key() + QStringLiteral(": ") + earlier));
                QVERIFY(simple.presentation().detail != earlier && detail.presentation().detail != earlier);
            }
        }
    }

    // Closing (close button, Esc) only dismisses: the run goes on to its end.
    void closingLeavesTheRunGoing()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        QVERIFY(fixture.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.2")}));
        QPointer<UpdateFlowView> sheet = new UpdateFlowView(model);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        QCOMPARE(sheet->closeButton()->accessibleName(), QStringLiteral("Close update sheet"));
        auto run = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() != nullptr; }));
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->doneButton()->isEnabled(); }));
        QCOMPARE(sheet->closeButton()->toolTip(), QStringLiteral("Close — the queue keeps running in the background"));
        QCOMPARE(sheet->closeButton()->accessibleDescription(),
                 QStringLiteral("Closes the window; the queue keeps running"));
        QTest::keyClick(sheet.data(), Qt::Key_Escape);
        QVERIFY(VarnoTest::waitUntil([&] { return sheet.isNull(); }));
        QVERIFY(model->isUpdating());
        VarnoTest::await(std::move(run), 120s);
        QVERIFY(!model->isPaused());
        QVERIFY(UpdateFlowView::isTerminal(model->outdatedApps(), model->updateProgress()));
        QCOMPARE(model->updateState(QStringLiteral("org.sim.saltmarsh")), UpdateState::done());

        // Opened again, it shows the last run as it ended.
        UpdateFlowView again(model);
        again.show();
        QVERIFY(again.allTerminal());
        QCOMPARE(again.subtitle(), QStringLiteral("All done."));
        QVERIFY(!again.completionText().isEmpty());
        // Over, the run keeps nothing running behind the sheet.
        QCOMPARE(again.closeButton()->toolTip(), QStringLiteral("Close"));
        QCOMPARE(again.closeButton()->accessibleDescription(), QStringLiteral("Closes the window"));
        QTest::mouseClick(again.closeButton(), Qt::LeftButton);
        QVERIFY(!again.isVisible());
    }

    // The sheet shows one run. An app's own updater opened beside it (the
    // card's "Check in App") is no row of it, and its outcome is no run's:
    // the sheet says "All done." and "The library is in order." only once a
    // run has run, of that run's apps. The engine's journal says what ran.
    void anotherActionIsNoRowOfTheRun()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        const std::optional<AppRecord> ferrous = fixture.app(QStringLiteral("org.sim.ferrous"));
        QVERIFY(ferrous && ferrous->isOutdated());
        const QString ferrousId = ferrous->bundle_id;
        QVERIFY(!model->urgentBundleIDs().contains(ferrousId));
        const QByteArray before = engineJournal();
        UpdateFlowView sheet(model);
        sheet.show();
        const auto shown = [&sheet] {
            sheet.refresh();
            return std::make_tuple(sheet.subtitle(), sheet.completionText(), sheet.doneButton()->isEnabled());
        };
        const auto waiting = std::make_tuple(QStringLiteral("Waiting to start..."), QString(), false);

        // No run yet: the updater's entry is no row, and ends no run.
        auto opening = model->triggerSelfUpdate(*ferrous);
        QCOMPARE(model->updateState(ferrousId), UpdateState::running(QStringLiteral("Opening app updater…")));
        QCOMPARE(shown(), waiting);
        QCOMPARE(sheet.rowCount(), int(model->outdatedApps().size()) - 1);
        QVERIFY(!rowIds(sheet.rows()).contains(ferrousId));
        VarnoTest::await(std::move(opening));
        QCOMPARE(model->updateState(ferrousId), UpdateState::done());
        QCOMPARE(shown(), waiting);
        QCOMPARE(sheet.rowCount(), int(model->outdatedApps().size()));
        QByteArray ran = engineJournal().mid(before.size());
        QCOMPARE(ran.count("\"trigger-update\""), 1);
        QVERIFY2(!ran.contains("\"update\""), ran.constData());

        // A run of the urgent apps: its rows, its closing words.
        model->clearUpdateProgress();
        VarnoTest::await(model->updateUrgent(), 60s);
        QVERIFY(!model->isUpdating());
        QStringList urgent = model->runProgress().keys();
        urgent.sort();
        QVERIFY(!urgent.isEmpty());
        const auto finished = shown();
        QCOMPARE(std::get<0>(finished), QStringLiteral("All done."));
        QVERIFY(std::get<2>(finished));
        QStringList rows = rowIds(sheet.rows());
        rows.sort();
        QCOMPARE(rows, urgent);
        QVERIFY(!rows.contains(ferrousId));

        // The updater opened again after the run changes nothing the run's
        // sheet says.
        VarnoTest::await(model->triggerSelfUpdate(*ferrous));
        QCOMPARE(shown(), finished);
        rows = rowIds(sheet.rows());
        rows.sort();
        QCOMPARE(rows, urgent);
        ran = engineJournal().mid(before.size());
        QCOMPARE(ran.count("\"trigger-update\""), 2);
        QCOMPARE(ran.count("\"update\""), 1);
    }
};

VARNO_TEST_CLASS(TestRemediationSheets)
VARNO_TEST_CLASS(TestUpdateFlowSheet)
#include "tst_sheetviews.moc"

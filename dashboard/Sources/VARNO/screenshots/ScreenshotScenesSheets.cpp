// Screenshot scenes of the remediation and update sheets: the adopt consent
// sheet and the contribution sheet in each of their states, and the update-run
// sheet before, during and after a run.

#include "screenshots/ScreenshotRegistry.h"

#include "engine/UpdateEvent.h"
#include "engine/VARNOError.h"
#include "kit/ButtonStyles.h"
#include "model/AppModel.h"
#include "sheets/AdoptConsentSheet.h"
#include "sheets/ContributeSheet.h"
#include "sheets/UpdateFlowView.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>

namespace {

using Phase = AdoptConsentSheet::Phase;

// Invalid JSON parses to an empty object, and a record that fromJson rejects falls back to a
// default AppRecord, so each scene gets a record and never an empty optional.
AppRecord sheetRecord(const QByteArray &json)
{
    return AppRecord::fromJson(QJsonDocument::fromJson(json).object()).value_or(AppRecord());
}

// A model of the given records, their incidents read from them.
AppModel *modelOf(const QList<AppRecord> &apps)
{
    // The model starts without a parent; each caller reparents it to the widget it builds, so the
    // model is deleted with the scene.
    auto *model = new AppModel(ScreenshotLibrary::quietServices());
    model->setShowOnboarding(false);
    model->setApps(apps);
    // This must come after setApps, because it reads the incidents from the records that apps()
    // now returns, such as a last_incident_code of BREW_NO_CASK.
    model->reconcileIncidents(model->apps(), model->incidentEventSeq());
    return model;
}

// The incident code and kind are spliced raw into the JSON text. A quote or backslash in either
// would break the parse, and sheetRecord would then return a default record. The record is always
// at 1.0, with 1.1 available and an unknown update mechanism.
AppRecord handmade(const char *incidentCode = "BREW_NO_CASK", const char *kind = "skipped")
{
    return sheetRecord(QByteArray(R"({"bundle_id":"org.sim.handmade","app_name":"Handmade Paint","current_version":"1.0",)"
                                  R"("latest_version":"1.1","update_mechanism":"unknown","last_incident_code":")")
                       + incidentCode + R"(","last_incident_kind":")" + kind + R"("})");
}

AdoptFlow::Preview preview(bool signatureOk, bool downgrade)
{
    AdoptFlow::Preview p;
    p.match_found = true;
    p.already_managed = false;
    p.cask_token = QStringLiteral("handmade-paint");
    p.current_version = QStringLiteral("1.0");
    p.cask_version = downgrade ? QStringLiteral("0.9") : QStringLiteral("1.1");
    p.signature_ok = signatureOk;
    p.version_downgrade = downgrade;
    return p;
}

// The default app is built afresh on every call. allowUnsigned is set on the model before the
// sheet is built, and the phase and confirmed token are then forced onto the sheet.
QWidget *adoptScene(const Phase &phase, bool allowUnsigned = false, const AppRecord &app = handmade(),
                    std::optional<QString> confirmedToken = std::nullopt)
{
    AppModel *model = modelOf({app});
    model->setAllowUnsignedAdopt(allowUnsigned);
    // constFirst needs a non-empty list; modelOf was given exactly one record.
    auto *sheet = new AdoptConsentSheet(model, model->apps().constFirst());
    // The sheet takes the model, so deleting the scene also deletes the model.
    model->setParent(sheet);
    sheet->setPhaseForPreview(phase, std::move(confirmedToken));
    return sheet;
}

// The record has no latest_version. The sheet's form, error line and submitting flag all come from
// setStateForPreview rather than from user input.
QWidget *contributeScene(const ContributeForm &form, std::optional<QString> error, bool submitting)
{
    AppModel *model = modelOf({sheetRecord(R"({"bundle_id":"org.sim.mossgrid","app_name":"Mossgrid","current_version":"0.3",)"
                                           R"("update_mechanism":"unknown"})")});
    auto *sheet = new ContributeSheet(model, model->apps().constFirst());
    model->setParent(sheet);
    sheet->setStateForPreview(form, std::move(error), submitting);
    return sheet;
}

// Six outdated apps of the demo library, of every mechanism, as the library
// has them, and one more that waits for the person's OK (its update mode
// asks first, which a run in the background cannot).
QList<AppRecord> runLibrary()
{
    QList<AppRecord> apps;
    for (const char *id : {"org.sim.saltmarsh", "org.sim.harborlight", "org.sim.kettle", "org.sim.netherby",
                           "org.sim.ferrous", "org.sim.tallybook"})
        apps.append(ScreenshotLibrary::demoApp(QString::fromLatin1(id)));
    // Pebblenote is a demo app marked with the incident that queueStart filters out, so it is
    // listed but never queued.
    AppRecord waiting = ScreenshotLibrary::demoApp(QStringLiteral("org.sim.pebblenote"));
    waiting.last_incident_code = QStringLiteral("UPDATE_MODE_ASK_HEADLESS");
    waiting.last_incident_kind = QStringLiteral("skipped");
    apps.append(waiting);
    return apps;
}

// The run's queue: the outdated apps but the one waiting for an OK.
UpdateEvent queueStart(const QList<AppRecord> &apps)
{
    UpdateEvent::QueueStart start;
    for (const AppRecord &app : apps) {
        // The app is queued only if it is outdated and not the one waiting for an OK. The three
        // optional fields of each queued entry are left empty.
        if (app.isOutdated() && app.last_incident_code != QLatin1String("UPDATE_MODE_ASK_HEADLESS"))
            start.apps.append(
                UpdateEvent::QueuedApp{app.bundle_id, app.app_name, std::nullopt, std::nullopt, std::nullopt});
    }
    // The count is taken from the list just built, so it always matches the number of queued
    // entries.
    start.count = start.apps.size();
    return UpdateEvent(start);
}

UpdateEvent appStart(const char *id, const char *status)
{
    // The status strings used by the scenes are installing, verifying, fetching and, for ferrous,
    // an empty one.
    return UpdateEvent(UpdateEvent::AppStart{QString::fromLatin1(id), 1, 6, QString::fromLatin1(status)});
}

// A null error or code leaves that field of the event unset rather than set to an empty string.
UpdateEvent appDone(const char *id, bool success, bool skipped = false, const char *error = nullptr,
                    const char *code = nullptr)
{
    UpdateEvent::AppDone done;
    done.bundleId = QString::fromLatin1(id);
    done.success = success;
    done.skipped = skipped;
    if (error)
        done.error = QString::fromUtf8(error);
    if (code)
        done.errorCode = QString::fromLatin1(code);
    return UpdateEvent(done);
}

// These are the four moments of a run that flowScene can draw.
enum class Run { before, running, paused, finished };

QWidget *flowScene(Run run)
{
    AppModel *model = modelOf(runLibrary());
    const QList<AppRecord> apps = model->apps();
    QList<UpdateEvent> events;
    // Running, paused and finished all share this prefix. The queue starts, saltmarsh succeeds,
    // harborlight fails with NETWORK_TIMEOUT, and kettle is left fetching.
    if (run != Run::before) {
        events << queueStart(apps) << appStart("org.sim.saltmarsh", "installing") << appDone("org.sim.saltmarsh", true)
               << appStart("org.sim.harborlight", "verifying")
               << appDone("org.sim.harborlight", false, false,
                          "The download of Harborlight 5.2 timed out after 300 seconds while the App Store was "
                          "still preparing the package.",
                          "NETWORK_TIMEOUT")
               << appStart("org.sim.kettle", "fetching");
    }
    // Paused only adds the pause event after the shared prefix; kettle stays in progress.
    if (run == Run::paused)
        events << UpdateEvent(UpdateEvent::QueuePaused{});
    // Finished carries the run to its end: kettle, ferrous and tallybook succeed, and netherby is
    // skipped with an error text.
    if (run == Run::finished) {
        events << appDone("org.sim.kettle", true) << appStart("org.sim.netherby", "fetching")
               << appDone("org.sim.netherby", false, true, "Skipped at your request") << appStart("org.sim.ferrous", "")
               << appDone("org.sim.ferrous", true) << appStart("org.sim.tallybook", "installing")
               << appDone("org.sim.tallybook", true);
    }
    // The events go through the model's own handler in list order. Each appDone follows its
    // appStart, as it would in a live run.
    for (const UpdateEvent &event : events)
        model->handleUpdateEvent(event);
    // This comes after the events so that ferrous's successful appDone does not replace the
    // quit-denied state the finished picture shows.
    if (run == Run::finished)
        model->setPreviewUpdateState(QStringLiteral("org.sim.ferrous"),
                                     UpdateState::quitDenied(QStringLiteral(
                                         "Brusk couldn't quit Ferrous IDE — save your work and try again.")));
    auto *sheet = new UpdateFlowView(model);
    model->setParent(sheet);
    // The refresh happens once the model holds its final state, so the sheet reads that state
    // rather than the one from before the events.
    sheet->refresh();
    return sheet;
}

// The adopt sheet in the phase `kind`, saying each of `texts`.
std::function<void(ScreenshotCheck &)> adoptShows(Phase::Kind kind, QStringList texts)
{
    // kind and texts are captured by value, so the check stays valid after adoptShows returns. A
    // missing sheet fails the phase check instead of being dereferenced.
    return [kind, texts](ScreenshotCheck &check) {
        const AdoptConsentSheet *sheet = check.find<AdoptConsentSheet>();
        check.expect(sheet && sheet->phase().kind == kind, QStringLiteral("the adopt sheet's phase"));
        for (const QString &text : texts)
            check.expectText(text);
    };
}

// The contribution sheet with `state` holding.
std::function<void(ScreenshotCheck &)> contributeShows(const char *what,
                                                       std::function<bool(const ContributeSheet &)> state)
{
    // what is kept as a raw pointer, so callers must pass text that outlives the check; every
    // caller here passes a string literal.
    return [what, state](ScreenshotCheck &check) {
        const ContributeSheet *sheet = check.find<ContributeSheet>();
        check.expect(sheet && state(*sheet), QString::fromLatin1(what));
    };
}

// The update-run sheet's subtitle (and, once the run is over, its last line),
// and its rows: one for each app of the queue, or before the run starts one
// for each outdated app, the one waiting for an OK among them.
std::function<void(ScreenshotCheck &)> flowShows(const QString &subtitle, const QString &completion = QString(),
                                                 qsizetype rows = 6)
{
    // Each expectation guards on sheet, so a missing sheet fails all three checks instead of
    // crashing. An empty completion means the sheet must show no last line at all.
    return [subtitle, completion, rows](ScreenshotCheck &check) {
        const UpdateFlowView *sheet = check.find<UpdateFlowView>();
        check.expect(sheet && sheet->subtitle() == subtitle, QStringLiteral("the subtitle \"%1\"").arg(subtitle));
        check.expect(sheet && sheet->completionText() == completion,
                     completion.isEmpty() ? QStringLiteral("no last line")
                                          : QStringLiteral("the last line \"%1\"").arg(completion));
        // The default of six matches a queue that leaves out the waiting app. The scene before the
        // run passes seven, because that scene lists pebblenote as well.
        check.expect(sheet && sheet->rows().size() == rows, QStringLiteral("%1 rows").arg(rows));
    };
}

} // namespace

void registerSheetScreenshotScenes(ScreenshotRegistry &registry)
{
    // The width comes from the sheet's own constant, so the picture follows any change to the
    // sheet's width.
    const QSize adoptSize(AdoptConsentSheet::kWidth, 10);
    registry.add({QStringLiteral("adopt-loading"), adoptSize, [] { return adoptScene(Phase::loading()); },
                  adoptShows(Phase::Kind::loading, {})});
    registry.add({QStringLiteral("adopt-ready"), adoptSize, [] { return adoptScene(Phase::ready(preview(true, false))); },
                  adoptShows(Phase::Kind::ready,
                             {QStringLiteral("handmade-paint"), QStringLiteral("Code signature verified"),
                              QStringLiteral("Adopt")})});
    // The preview is unsigned and a downgrade, and unsigned adopts are not allowed. The sheet must
    // show both warnings and the downgrade line, and hide its confirm button.
    registry.add({QStringLiteral("adopt-ready-unsigned-refused"), adoptSize,
                  [] { return adoptScene(Phase::ready(preview(false, true))); },
                  [](ScreenshotCheck &check) {
                      adoptShows(Phase::Kind::ready,
                                 {QStringLiteral("Code signature unverified"), AdoptConsentSheet::signatureExplanation,
                                  AdoptConsentSheet::unsignedRefusedWarning,
                                  QStringLiteral("is older than what's installed")})(check);
                      const AdoptConsentSheet *sheet = check.find<AdoptConsentSheet>();
                      // isVisibleTo(sheet) judges the button relative to the sheet, so the check
                      // holds whether or not the sheet itself is on screen.
                      check.expect(sheet && !sheet->confirmButton()->isVisibleTo(sheet),
                                   QStringLiteral("no confirm button"));
                  }});
    // Here allowUnsigned is true and there is no downgrade, so the confirm button stays and shows
    // the unsigned wording.
    registry.add({QStringLiteral("adopt-ready-unsigned-override"), adoptSize,
                  [] { return adoptScene(Phase::ready(preview(false, false)), true); },
                  adoptShows(Phase::Kind::ready,
                             {QStringLiteral("Code signature unverified"), QStringLiteral("Adopt anyway (unsigned)")})});
    registry.add(
        {QStringLiteral("adopt-no-match"), adoptSize,
         [] {
             // The scene and its check both build the message with noMatchMessage, so a change of
             // wording there keeps them in step.
             return adoptScene(Phase::noMatch(AdoptFlow::noMatchMessage(QStringLiteral("Handmade Paint"), std::nullopt)));
         },
         adoptShows(Phase::Kind::noMatch, {AdoptFlow::noMatchMessage(QStringLiteral("Handmade Paint"), std::nullopt)})});
    registry.add({QStringLiteral("adopt-already-managed"), adoptSize, [] { return adoptScene(Phase::alreadyManaged()); },
                  adoptShows(Phase::Kind::alreadyManaged, {QStringLiteral("Already Homebrew-managed")})});
    registry.add({QStringLiteral("adopt-adopting"), adoptSize, [] { return adoptScene(Phase::adopting()); },
                  adoptShows(Phase::Kind::adopting, {})});
    registry.add({QStringLiteral("adopt-refused"), adoptSize,
                  [] {
                      return adoptScene(Phase::refused(QStringLiteral(
                          "Brusk can't adopt right now — a scan, update, or fix is already running. Give it a moment "
                          "and try again.")));
                  },
                  adoptShows(Phase::Kind::refused, {QStringLiteral("a scan, update, or fix is already running")})});
    registry.add(
        {QStringLiteral("adopt-failed"), adoptSize,
         [] {
             // The record carries a BREW_LOCKED failed incident to match the message the phase
             // shows.
             return adoptScene(Phase::failed(QStringLiteral("Adopt didn't take: Homebrew couldn't adopt "
                                                            "Handmade Paint (BREW_LOCKED).")),
                               false, handmade("BREW_LOCKED", "failed"));
         },
         adoptShows(Phase::Kind::failed, {QStringLiteral("Homebrew couldn't adopt Handmade Paint (BREW_LOCKED).")})});
    registry.add({QStringLiteral("adopt-failed-privileges"), adoptSize,
                  [] {
                      // The confirmed token handmade-paint is passed along with the failure. The
                      // check then demands the sheet's command line widget and its exact text.
                      return adoptScene(Phase::failed(QStringLiteral(
                                            "Adopt didn't take: Homebrew needs an administrator password to adopt "
                                            "Handmade Paint; run brew install --cask --adopt handmade-paint in "
                                            "Terminal.")),
                                        false, handmade("SUDO_REQUIRED", "failed"), QStringLiteral("handmade-paint"));
                  },
                  [](ScreenshotCheck &check) {
                      adoptShows(Phase::Kind::failed, {QStringLiteral("Raw output")})(check);
                      const AdoptConsentSheet *sheet = check.find<AdoptConsentSheet>();
                      // commandLine() is tested before it is read, because the sheet may have no
                      // such widget.
                      check.expect(sheet && sheet->commandLine()
                                       && sheet->commandLine()->text()
                                           == QStringLiteral("brew install --cask handmade-paint"),
                                   QStringLiteral("the brew command to run by hand"));
                  }});
    registry.add(
        {QStringLiteral("adopt-success-pending"), adoptSize, [] { return adoptScene(Phase::success()); },
         adoptShows(Phase::Kind::success,
                    {QStringLiteral("is now managed by Homebrew Cask"), QStringLiteral("An update is still pending")})});

    const QSize contributeSize(ContributeSheet::kWidth, 10);
    // An empty form, no error and not submitting. The check compares the form with a default
    // ContributeForm through its operator==.
    registry.add({QStringLiteral("contribute-empty"), contributeSize,
                  [] { return contributeScene({}, std::nullopt, false); },
                  contributeShows("an empty form", [](const ContributeSheet &sheet) {
                      return sheet.form() == ContributeForm() && !sheet.isSubmitting() && !sheet.errorMessage();
                  })});
    // The check needs the cask field visible with the token in it, the push toggle checked from
    // shouldPush, and canSubmit to hold.
    registry.add({QStringLiteral("contribute-cask"), contributeSize,
                  [] {
                      ContributeForm form;
                      form.mechanism = QStringLiteral("cask");
                      form.homepageURL = QStringLiteral("https://mossgrid.example");
                      form.caskToken = QStringLiteral("mossgrid");
                      form.shouldPush = true;
                      return contributeScene(form, std::nullopt, false);
                  },
                  contributeShows("a cask filled in", [](const ContributeSheet &sheet) {
                      return sheet.caskField()->isVisibleTo(&sheet)
                          && sheet.caskField()->text() == QStringLiteral("mossgrid") && sheet.pushToggle()->isChecked()
                          && sheet.canSubmit();
                  })});
    registry.add(
        {QStringLiteral("contribute-error"), contributeSize,
         [] {
             // An ftp feed URL together with the wording describeProcessFailure gives exit code 2.
             // The check matches only a substring, so text that the description wraps around the
             // message does not break it.
             ContributeForm form;
             form.feedURL = QStringLiteral("ftp://mossgrid.example/feed");
             return contributeScene(form,
                                    VARNOError::describeProcessFailure(2,
                                                                       QStringLiteral(
                                                                           "The feed URL must be a web address starting "
                                                                           "with https://.")),
                                    false);
         },
         contributeShows("the engine's refusal", [](const ContributeSheet &sheet) {
             return sheet.errorLine() && sheet.errorLine()->isVisibleTo(&sheet)
                 && sheet.errorLine()->text().contains(QStringLiteral("must be a web address"));
         })});
    registry.add({QStringLiteral("contribute-submitting"), contributeSize,
                  [] {
                      // A Mac App Store form caught mid-submission; the check reads the id back
                      // from the MAS field.
                      ContributeForm form;
                      form.mechanism = QStringLiteral("mas");
                      form.masID = QStringLiteral("1451685025");
                      return contributeScene(form, std::nullopt, true);
                  },
                  contributeShows("a submission under way", [](const ContributeSheet &sheet) {
                      return sheet.isSubmitting() && sheet.masField()->text() == QStringLiteral("1451685025");
                  })});

    const QSize flowSize(UpdateFlowView::kWidth, 10);
    // Before the run the sheet shows no last line and seven rows, the waiting app among them.
    registry.add({QStringLiteral("update-flow-before"), flowSize, [] { return flowScene(Run::before); },
                  flowShows(QStringLiteral("Waiting to start..."), QString(), 7)});
    registry.add({QStringLiteral("update-flow-running"), flowSize, [] { return flowScene(Run::running); },
                  flowShows(QStringLiteral("Running your update queue..."))});
    registry.add({QStringLiteral("update-flow-paused"), flowSize, [] { return flowScene(Run::paused); },
                  flowShows(QStringLiteral("Queue paused."))});
    // The finished run expects both the subtitle and the summary line; the run keeps the default
    // of six rows.
    registry.add({QStringLiteral("update-flow-finished"), flowSize, [] { return flowScene(Run::finished); },
                  flowShows(QStringLiteral("All done."),
                            QStringLiteral("1 app couldn't be updated and 2 skipped — see details above."))});
}

/*
 * Checks the screenshot tooling from the outside. The main window opens with its title, and every
 * registered scene builds a widget that can be grabbed. The scenes read their demo library from
 * the engine, and each shows the state it is named for in both colour schemes without passing
 * settings on to the scenes after it. Bundled fonts register, and a broken font file yields
 * nothing. The screenshot tool's command line answers or refuses arguments without drawing
 * anything. Most tests fill a fresh ScreenshotRegistry with registerScreenshotScenes and then walk
 * its scenes in order.
 */
#include "AppearanceTestSupport.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "kit/FontRegistry.h"
#include "model/AppModel.h"
#include "platform/UserDefaults.h"
#include "screenshots/ScreenshotRegistry.h"
#include "shell/WorkshopWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

// Quick checks of the main window and of each scene built on its own, with no full screenshot
// taken.
class TestFirstWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The window is shown and the test waits until it is exposed, so the title is read from a
    // window that is really on screen.
    void windowIsTitled()
    {
        // Declared before the model and the window, so by C++ reverse destruction order the
        // temporary home is torn down only after both are gone.
        VarnoTest::TempHome home;
        AppModel model;
        WorkshopWindow window(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("VARNO Workshop"));
    }

    // Builds each scene once at its own size and grabs it. A duplicate name or a null widget fails
    // the test, and the failing scene's name is the message.
    void everyScreenshotSceneBuilds()
    {
        ScreenshotRegistry registry;
        registerScreenshotScenes(registry);
        // An empty registry would let the loop below pass without checking anything, so emptiness
        // is refused first.
        QVERIFY(!registry.scenes().isEmpty());
        QSet<QString> names;
        for (const ScreenshotScene &scene : registry.scenes()) {
            // The set collects names seen so far, so the second scene to use a name fails here,
            // with that name printed.
            QVERIFY2(!names.contains(scene.name), qPrintable(scene.name));
            names.insert(scene.name);
            // The unique_ptr deletes each scene's widget at the end of its iteration, so only one
            // scene's widget is alive at a time.
            std::unique_ptr<QWidget> widget(scene.create());
            QVERIFY2(widget, qPrintable(scene.name));
            // Resized to the scene's declared size before the grab; a null pixmap from grab()
            // means the widget could not be drawn at that size.
            widget->resize(scene.size);
            QVERIFY(!widget->grab().isNull());
        }
    }
};

// The scenes show what a user sees: the engine stand-in's demo library,
// installed and scanned in this program's temporary home.
class TestScreenshotLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks that the demo records come from the engine's demo seed: at least 20 of them, with two
    // known bundle ids among them. It then checks the model built from them, and that the engine's
    // journal shows a scan of all apps was requested.
    void scenesReadTheDemoLibraryFromTheEngine()
    {
        const QList<AppRecord> &records = ScreenshotLibrary::demoRecords();
        QVERIFY(records.size() >= 20);
        QStringList ids;
        for (const AppRecord &record : records)
            ids.append(record.bundle_id);
        // The demo seed's apps, not a hand-made sample.
        QVERIFY(ids.contains(QStringLiteral("org.sim.quarry")));
        QVERIFY(ids.contains(QStringLiteral("org.sim.marrowmail")));

        // demoModel() hands back an owned pointer, released here by the unique_ptr when the test
        // ends.
        std::unique_ptr<AppModel> model(ScreenshotLibrary::demoModel());
        // The model must hold exactly the demo records, count for count, and must look like a
        // library that has been scanned: no onboarding, and at least one outdated app for the
        // scenes to show.
        QCOMPARE(model->apps().size(), records.size());
        QVERIFY(model->hasEverScanned());
        QVERIFY(!model->showOnboarding());
        QVERIFY(!model->outdatedApps().isEmpty());

        // The engine was really asked: a scan, then the listing.
        const VarnoTest::EngineRun journal = VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")});
        // Exit code 0 means the journal was read. The output must name both the scan and its --all
        // argument, and it is printed whole when either is missing.
        QCOMPARE(journal.exitCode, 0);
        const QByteArray text = journal.standardOutput;
        QVERIFY2(text.contains("scan"), text.constData());
        QVERIFY2(text.contains("--all"), text.constData());
    }

    // Drawn one after another in dark, then in light, as the tool draws
    // them, each scene shows the state it is named for: none sees what an
    // earlier one left in the home (a scan's history, dismissed ghosts,
    // engine knobs).
    void everySceneShowsTheStateItIsNamedFor()
    {
        // Fails at once if the demo library is empty, before any scene is drawn in either scheme.
        QVERIFY(!ScreenshotLibrary::demoRecords().isEmpty());
        // Held for the whole test, so every screenshot in both schemes is taken under this scope.
        AppearanceTest::ReduceMotionScope instant;
        ScreenshotRegistry registry;
        registerScreenshotScenes(registry);
        QStringList failures;
        // Dark first, then light. The AppearanceScope created inside the loop applies its scheme
        // for one pass only and is undone when that pass ends.
        for (const auto scheme : {Appearance::Scheme::Dark, Appearance::Scheme::Light}) {
            AppearanceTest::AppearanceScope appearance(scheme);
            // The suffix tags each failure with its scheme, e.g. a scene "settings-general" with
            // no picture in the dark pass reports "settings-general-dark: no picture".
            const QString suffix = scheme == Appearance::Scheme::Dark ? QStringLiteral("-dark: ")
                                                                      : QStringLiteral("-light: ");
            for (const ScreenshotScene &scene : registry.scenes()) {
                // Failures are collected instead of being asserted one by one, so a single run
                // reports every scene that failed in either scheme.
                const ScreenshotShot shot = takeScreenshot(scene);
                if (shot.picture.isNull())
                    failures.append(scene.name + suffix + QStringLiteral("no picture"));
                if (!shot.missing.isEmpty())
                    failures.append(scene.name + suffix + shot.missing.join(QStringLiteral("; ")));
            }
        }
        // All failures are joined one per line into the message of this one check.
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // The scene whose settings can't be kept shows the notice the app writes
    // for a settings file it can't read, and leaves the settings of the
    // scenes after it as they were: their window offers the login item and
    // the scans, and a change reaches the settings file.
    void theSceneOfSettingsNotKeptLeavesTheOthersTheirs()
    {
        // Same early check as above: without a demo library the scenes below would not show what
        // they are named for.
        QVERIFY(!ScreenshotLibrary::demoRecords().isEmpty());
        AppearanceTest::ReduceMotionScope instant;
        ScreenshotRegistry registry;
        registerScreenshotScenes(registry);
        // Returns a pointer into the registry's own list, valid while the registry lives and is
        // not changed, or nullptr when no scene has that name.
        const auto named = [&registry](const QString &name) -> const ScreenshotScene * {
            for (const ScreenshotScene &scene : registry.scenes()) {
                if (scene.name == name)
                    return &scene;
            }
            return nullptr;
        };
        const ScreenshotScene *notKept = named(QStringLiteral("settings-general-not-kept"));
        const ScreenshotScene *general = named(QStringLiteral("settings-general"));
        // Both scenes must exist, since both pointers are dereferenced below.
        QVERIFY(notKept && general);

        // The settings path is noted before the not-kept scene runs, so the test can show
        // afterwards that the scene left it where it was.
        const QString file = UserDefaults::filePath();
        const ScreenshotShot shot = takeScreenshot(*notKept);
        QVERIFY(!shot.picture.isNull());
        QVERIFY2(shot.missing.isEmpty(), qPrintable(shot.missing.join(QStringLiteral("; "))));

        // After the scene, the settings must again be the normal ones: same file, no not-kept
        // notice, and read from that file.
        QCOMPARE(UserDefaults::filePath(), file);
        QCOMPARE(UserDefaults::notKeptText(), std::nullopt);
        QVERIFY(UserDefaults::readFromFile());
        // Writes a probe key and waits up to a minute for writes to reach the file, then reads the
        // file back. A write that never reaches disk fails here instead of passing on memory
        // alone.
        QVERIFY(UserDefaults::open()->setValue(QStringLiteral("varno_scene_probe"), 7));
        QVERIFY(UserDefaults::finishWrites(std::chrono::minutes(1)));
        QVERIFY(VarnoTest::readFile(file).contains("varno_scene_probe=7"));
        // The probe key is removed so it does not appear in later scenes' settings.
        UserDefaults::open()->remove(QStringLiteral("varno_scene_probe"));

        // The ordinary settings scene is built after the not-kept one and shown. Its not-kept
        // notice must be hidden, and both checkboxes, looked up by object name, must be enabled.
        std::unique_ptr<QWidget> after(general->create());
        QVERIFY(after);
        after->resize(general->size);
        after->show();
        QVERIFY(QTest::qWaitForWindowExposed(after.get()));
        const auto *notice = after->findChild<QLabel *>(QStringLiteral("settings-not-kept"));
        QVERIFY(notice);
        // isVisibleTo() asks whether the label would be visible within this window, so a notice
        // hidden by its own or a parent's state counts as not shown.
        QVERIFY(!notice->isVisibleTo(after.get()));
        for (const char *name : {"settings-launch-at-login", "settings-background-scans"}) {
            const auto *box = after->findChild<QCheckBox *>(QString::fromLatin1(name));
            QVERIFY2(box && box->isEnabled(), name);
        }
    }
};

// Font loading from a folder: the bundle's own faces, and a file that only carries a font's
// extension.
class TestFonts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // registerFontsIn returns the family names it registered from the staged bundle's fonts
    // folder. Each of the three expected families must be among them, and a missing one is named
    // in the failure.
    void bundledFacesLoad()
    {
        const QStringList families = FontRegistry::registerFontsIn(VarnoTest::stagedBundlePath()
                                                                   + QStringLiteral("/Contents/Resources/fonts"));
        for (const char *family : {"Fraunces", "Geist", "Geist Mono"})
            QVERIFY2(families.contains(QLatin1String(family)), family);
    }

    // A file named .ttf but holding plain text must yield no family at all, so an empty list is
    // the pass condition.
    void brokenFontFileIsSkipped()
    {
        QTemporaryDir dir;
        QVERIFY(VarnoTest::writeFile(dir.filePath(QStringLiteral("Broken.ttf")), "not a font"));
        QVERIFY(FontRegistry::registerFontsIn(dir.path()).isEmpty());
    }
};

// The tool's command line: --help answers with the usage, and a folder name
// that looks like an option is refused; neither renders anything.
class TestScreenshotToolArguments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the arguments, the expected exit code, and prefixes the tool's standard
    // output and standard error must start with. An empty expected text means that stream must
    // stay empty. Help answers with exit 0 on standard output; every refusal exits 2 on standard
    // error.
    void argumentsThatRenderNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardError");

        const QString usage = QStringLiteral("Usage: varno-screenshots [DIR]");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << QString();
        // --help still answers with the usage even after a folder argument.
        QTest::newRow("--help after a folder")
            << QStringList{QStringLiteral("shots"), QStringLiteral("--help")} << 0 << usage << QString();
        // The refusal for a long option also spells out how to name a folder that begins with "-",
        // here "./--out".
        QTest::newRow("an unknown long option")
            << QStringList{QStringLiteral("--out")} << 2 << QString()
            << QStringLiteral("varno-screenshots: unknown option --out (for a folder whose name starts with \"-\", "
                              "write ./--out).");
        QTest::newRow("an unknown short option") << QStringList{QStringLiteral("-x")} << 2 << QString()
                                                 << QStringLiteral("varno-screenshots: unknown option -x");
        // An option after a folder is refused as an unknown option, not taken as a second folder.
        QTest::newRow("an option after a folder")
            << QStringList{QStringLiteral("shots"), QStringLiteral("--dark")} << 2 << QString()
            << QStringLiteral("varno-screenshots: unknown option --dark");
        // A second folder is refused, and both names appear in the message.
        QTest::newRow("two folders") << QStringList{QStringLiteral("one"), QStringLiteral("two")} << 2 << QString()
                                     << QStringLiteral("varno-screenshots: one folder only, not both one and two.");
    }

    // Runs the staged tool in a fresh, empty working folder and waits up to 120000 ms. It checks
    // the exit and both streams, then checks that the folder is still empty.
    void argumentsThatRenderNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardError);

        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        QProcess tool;
        // Starting in an empty temporary folder means any folder or picture the tool wrongly made
        // would show up in the final listing.
        tool.setWorkingDirectory(cwd.path());
        tool.start(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/MacOS/varno-screenshots"), arguments);
        // If the tool does not finish in time, the process error string is the failure message.
        QVERIFY2(tool.waitForFinished(120000), qPrintable(tool.errorString()));
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        // A crash would leave exitCode() meaningless, so a normal exit is checked before the code
        // is compared.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), exitCode);
        // startsWith allows the tool to print more after the expected text, e.g. the rest of the
        // usage after its first line.
        if (standardOutput.isEmpty())
            QVERIFY2(out.isEmpty(), qPrintable(out));
        else
            QVERIFY2(out.startsWith(standardOutput), qPrintable(out));
        if (standardError.isEmpty()) {
            QVERIFY2(err.isEmpty(), qPrintable(err));
        } else {
            QVERIFY2(err.startsWith(standardError), qPrintable(err));
            // Every refusal must also carry the usage line, not only the one-line reason.
            QVERIFY2(err.contains(QStringLiteral("Usage: varno-screenshots [DIR]")), qPrintable(err));
        }
        // Nothing was rendered: no folder, no picture.
        QCOMPARE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

VARNO_TEST_CLASS(TestFirstWindow)
VARNO_TEST_CLASS(TestScreenshotLibrary)
VARNO_TEST_CLASS(TestFonts)
VARNO_TEST_CLASS(TestScreenshotToolArguments)

#include "tst_screenshots.moc"

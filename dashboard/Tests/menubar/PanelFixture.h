#pragma once

#include "TestSupport.h"

#include "engine/VARNOProcess.h"
#include "kit/ButtonStyles.h"
#include "kit/WindowRegistry.h"
#include "model/AppModel.h"
#include "records/AppRecord.h"
#include "widgets/TextLabels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <memory>

namespace PanelTest {

// Probes that answer at once and touch nothing.
inline AppModelServices quietServices()
{
    return AppModelServices::quiet();
}

using VarnoTest::makeRecord;

// One record per mechanism, all current and fully checked.
inline QList<AppRecord> currentLibrary()
{
    // There are four records, one each for cask, mas, sparkle and vendor_self_update. The first
    // three have equal current and latest versions. The self-updating one has no latest version
    // and is marked current through version_check_status instead.
    return {
        makeRecord(
            "{\"bundle_id\":\"t.cask\",\"app_name\":\"Cask App\",\"current_version\":\"1.0\",\"latest_version\":\"1.0\",\"update_mechanism\":\"cask\"}"),
        makeRecord(
            "{\"bundle_id\":\"t.mas\",\"app_name\":\"Store App\",\"current_version\":\"2.0\",\"latest_version\":\"2.0\",\"update_mechanism\":\"mas\"}"),
        makeRecord(
            "{\"bundle_id\":\"t.sparkle\",\"app_name\":\"Feed App\",\"current_version\":\"3.0\",\"latest_version\":\"3.0\",\"update_mechanism\":\"sparkle\"}"),
        makeRecord(
            "{\"bundle_id\":\"t.self\",\"app_name\":\"Self App\",\"current_version\":\"4.0\",\"update_mechanism\":\"vendor_self_update\",\"version_check_status\":\"current\"}"),
    };
}

// The app name is the id in upper case, and versions 1.0 against 2.0 make the record outdated.
// risk_tier is added only for a non-empty risk, so the default leaves the record without one.
inline AppRecord outdatedRecord(const QString &id, const QString &risk = QString())
{
    QJsonObject o{{QStringLiteral("bundle_id"), id},
                  {QStringLiteral("app_name"), id.toUpper()},
                  {QStringLiteral("current_version"), QStringLiteral("1.0")},
                  {QStringLiteral("latest_version"), QStringLiteral("2.0")},
                  {QStringLiteral("update_mechanism"), QStringLiteral("cask")}};
    if (!risk.isEmpty())
        o.insert(QStringLiteral("risk_tier"), risk);
    return *AppRecord::fromJson(o);
}

// Builds a mas record with no latest version whose check status is the given text, for apps that
// are not fully checked.
inline AppRecord checkedAs(const QString &id, const QString &status)
{
    QJsonObject o{{QStringLiteral("bundle_id"), id},
                  {QStringLiteral("app_name"), id},
                  {QStringLiteral("current_version"), QStringLiteral("1.0")},
                  {QStringLiteral("update_mechanism"), QStringLiteral("mas")},
                  {QStringLiteral("version_check_status"), status}};
    return *AppRecord::fromJson(o);
}

// The scenes the panel opens, counted.
struct SceneRecorder {
    int workshopOpened = 0;
    int activated = 0;

    // Installs counting scenes for the recorder's lifetime and clears them when it is destroyed.
    // Copies are deleted because the lambdas capture this, so they would keep counting into the
    // original.
    SceneRecorder()
    {
        WindowRegistry::Scenes scenes;
        scenes.openWorkshop = [this] { ++workshopOpened; };
        scenes.activate = [this] { ++activated; };
        WindowRegistry::setScenes(scenes);
    }
    ~SceneRecorder() { WindowRegistry::setScenes({}); }
    SceneRecorder(const SceneRecorder &) = delete;
    SceneRecorder &operator=(const SceneRecorder &) = delete;
};

// The visible button of `root` with this text, or nullptr.
inline StyledButton *visibleButton(QWidget *root, const QString &text)
{
    for (StyledButton *button : root->findChildren<StyledButton *>()) {
        // isVisibleTo(root) ignores whether root itself is shown, so this works before the panel
        // is on screen; the first match in findChildren order is returned.
        if (button->text() == text && button->isVisibleTo(root))
            return button;
    }
    return nullptr;
}

// The texts of the visible labels of `root` (plain, elided and line-limited).
inline QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        QString text;
        // QLabel, ElidedLabel and LineLimitedLabel are tried in turn. Other widgets give an empty
        // text and are left out, as are hidden ones.
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *elided = qobject_cast<ElidedLabel *>(widget))
            text = elided->text();
        else if (auto *limited = qobject_cast<LineLimitedLabel *>(widget))
            text = limited->text();
        if (widget->isVisibleTo(root) && !text.isEmpty())
            texts.append(text);
    }
    return texts;
}

// The commands the engine stand-in ran, one per line of its journal.
inline QByteArray engineJournal()
{
    return VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput;
}

} // namespace PanelTest

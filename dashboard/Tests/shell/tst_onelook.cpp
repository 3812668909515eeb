#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceTestSupport.h"
#include "ModelFixture.h"

#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "screens/PanelParts.h"
#include "settings/DeveloperWorkbenchSettingsView.h"
#include "settings/SettingsForm.h"
#include "sheets/ContributeSheet.h"
#include "workshop/ToolbarAreaView.h"

#include <QAbstractButton>
#include <QImage>
#include <QLayout>
#include <QTest>

// One design per control across the views: what two views draw for the same
// kind of control is the same picture.
class TestOneLook : public QObject {
    Q_OBJECT

    static QImage grab(QWidget &widget)
    {
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

private Q_SLOTS:
    void switchesLookAlike_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        for (const bool dark : {true, false}) {
            const char *scheme = dark ? "dark" : "light";
            QTest::addRow("%s, on", scheme) << dark << true << true;
            QTest::addRow("%s, off", scheme) << dark << false << true;
            QTest::addRow("%s, on, disabled", scheme) << dark << true << false;
        }
    }

    // Settings' switch and the Environment screen's draw the same track and knob.
    void switchesLookAlike()
    {
        QFETCH(bool, dark);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        AppearanceTest::AppearanceScope scheme(dark ? Appearance::Scheme::Dark : Appearance::Scheme::Light);
        ToggleSwitch settings(QString{});
        PanelsSwitch environment(QStringLiteral("Open at Login"));
        for (QAbstractButton *button :
             {static_cast<QAbstractButton *>(&settings), static_cast<QAbstractButton *>(&environment)}) {
            button->setChecked(checked);
            button->setEnabled(enabled);
            button->resize(120, 28);
        }
        const QRect track(120 - ToggleSwitch::kTrackWidth - 6, 0, ToggleSwitch::kTrackWidth + 6, 28);
        const QImage a = grab(settings).copy(track);
        const QImage b = grab(environment).copy(track);
        QVERIFY(!a.isNull());
        // Something is drawn there, and the same in both.
        QVERIFY(a.pixel(track.width() / 2, 14) != 0);
        QCOMPARE(a, b);
    }

    void segmentedPickersLookAlike_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // The toolbar's Simple/Details switch, the Developer pane's "Update
    // behavior" and the contribution sheet's mechanism picker draw a chosen
    // and an unchosen segment of the same size and label alike: the track,
    // its edge, the chosen fill and the labels.
    void segmentedPickersLookAlike()
    {
        QFETCH(bool, dark);
        AppearanceTest::AppearanceScope scheme(dark ? Appearance::Scheme::Dark : Appearance::Scheme::Light);
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        const AppRecord app = makeRecord(
            R"({"bundle_id":"org.look.a","app_name":"Look","current_version":"1.0","update_mechanism":"unknown"})");
        model.setApps({app});
        // Each picker drawn on its own, out of its view (whose state, such
        // as the pane's before it has read its settings, is not compared).
        QWidget host;
        ToolbarAreaView toolbar(&model, nullptr, {}, {}, {});
        DeveloperWorkbenchSettingsView developer(&model);
        ContributeSheet contribute(&model, app);
        const QList<ModePillButton *> pills = toolbar.findChildren<ModePillButton *>();
        QCOMPARE(pills.size(), 2);
        const QList<QWidget *> pickers{pills.first()->parentWidget(),
                                       developer.findChild<QWidget *>(QStringLiteral("developer-policy-picker")),
                                       contribute.findChild<QWidget *>(QStringLiteral("mechanism-picker"))};
        QList<QList<QImage>> drawn;
        for (QWidget *picker : pickers) {
            QVERIFY(picker);
            picker->setParent(&host);
            // The first two segments (of the first row) kept.
            const QList<QAbstractButton *> segments = picker->findChildren<QAbstractButton *>();
            QVERIFY(segments.size() >= 2);
            for (qsizetype i = 0; i < segments.size(); ++i) {
                QAbstractButton *segment = segments.at(i);
                if (i >= 2) {
                    segment->hide();
                    continue;
                }
                segment->setText(QStringLiteral("Look"));
                segment->setFont(VarnoFont::ui(12));
                segment->setFixedSize(90, 26);
                QVERIFY(segment->isEnabled());
                if (auto *pill = qobject_cast<ModePillButton *>(segment))
                    pill->setActive(i == 0);
                else
                    segment->setChecked(i == 0);
            }
            picker->setMinimumWidth(0);
            picker->setMaximumWidth(QWIDGETSIZE_MAX);
            picker->layout()->activate();
            picker->resize(picker->sizeHint());
            picker->layout()->activate();
            QImage image(picker->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            picker->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            drawn.append({image.copy(segments.at(0)->geometry()), image.copy(segments.at(1)->geometry())});
        }
        const QImage &chosen = drawn.first().first();
        // Something is drawn: the chosen fill in the segment's side room.
        QCOMPARE(chosen.size(), QSize(90, 26));
        QVERIFY(qAlpha(chosen.pixel(8, 13)) != 0);
        QVERIFY(chosen.pixel(8, 13) != drawn.first().last().pixel(8, 13));
        for (qsizetype i = 1; i < drawn.size(); ++i) {
            QCOMPARE(drawn.at(i).first(), chosen);
            QCOMPARE(drawn.at(i).last(), drawn.first().last());
        }
    }
};

VARNO_TEST_CLASS(TestOneLook)
#include "tst_onelook.moc"

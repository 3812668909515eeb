#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceTestSupport.h"

#include "screens/PanelParts.h"
#include "settings/SettingsForm.h"

#include <QImage>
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
};

VARNO_TEST_CLASS(TestOneLook)
#include "tst_onelook.moc"

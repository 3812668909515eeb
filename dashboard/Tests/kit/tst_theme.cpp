#include "AppearanceTestSupport.h"
#include "TestRegistry.h"

#include "kit/ApplicationTheme.h"
#include "kit/FocusRing.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "platform/Appearance.h"
#include "platform/MainBundle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using AppearanceTest::AppearanceScope;

namespace {

// A palette as a platform in the given scheme would hand it over.
QPalette platformPalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(0x30, 0x30, 0x30) : QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x10, 0x10, 0x10));
    return palette;
}

// Whether most of `rect` of `image` is light (HSL lightness of 200 and more).
bool mostlyLight(const QImage &image, const QRect &rect)
{
    int light = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            ++all;
            if (image.pixelColor(x, y).lightness() >= 200)
                ++light;
        }
    }
    return all > 0 && light * 2 > all;
}

// A drop-down list of `picker`, shown: rounded, one surface, its edge apart
// from the window's background.
void checkDropDown(QComboBox &picker)
{
    const auto rounded = [](const QWidget *popup) {
        const QRegion shape = popup->mask();
        return !shape.isEmpty() && !shape.contains(QPoint(0, 0))
            && !shape.contains(QPoint(popup->width() - 1, popup->height() - 1))
            && shape.contains(QPoint(popup->width() / 2, popup->height() / 2));
    };
    picker.addItems({QStringLiteral("Ask first"), QStringLiteral("Track only")});
    // As wide as a form's picker: the list is as wide as its picker.
    picker.resize(220, picker.sizeHint().height());
    picker.showPopup();
    const auto hide = qScopeGuard([&picker] { picker.hidePopup(); });
    QWidget *list = nullptr;
    for (QWidget *child : picker.findChildren<QWidget *>()) {
        if (child->inherits("QComboBoxPrivateContainer"))
            list = child;
    }
    QVERIFY(list && list->inherits("QComboBoxPrivateContainer"));
    QVERIFY(QTest::qWaitForWindowExposed(list));
    QVERIFY(rounded(list));
    const QImage listPicture = list->grab().toImage();
    // One surface: the padding above and below the rows is drawn in the
    // fill the rows are drawn with (read beside the text of a row that is
    // not the chosen one).
    const auto *rows = list->findChild<QAbstractItemView *>();
    QVERIFY(rows);
    // Only what of the row lies in the list is drawn (a row may be wider).
    const QRect second = rows->visualRect(rows->model()->index(1, 0)).intersected(rows->viewport()->rect());
    QVERIFY(second.width() > 12);
    const QPoint inRow = rows->viewport()->mapTo(list, QPoint(second.right() - 6, second.center().y()));
    QVERIFY(listPicture.rect().contains(inRow));
    const QColor rowsFill = listPicture.pixelColor(inRow);
    QVERIFY2(rowsFill != rows->palette().color(QPalette::Highlight), qPrintable(rowsFill.name()));
    for (const int y : {2, list->height() - 3}) {
        QVERIFY(listPicture.rect().contains(inRow.x(), y));
        const QColor band = listPicture.pixelColor(inRow.x(), y);
        QVERIFY2(band.rgb() == rowsFill.rgb(),
                 qPrintable(band.name() + QStringLiteral(" around rows of ") + rowsFill.name()));
    }
    const QColor listEdge = listPicture.pixelColor(list->width() / 2, 0);
    const auto luminance = [](const QColor &color) {
        const auto channel = [](qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const qreal a = luminance(listEdge) + 0.05;
    const qreal b = luminance(VarnoColor::background().resolved()) + 0.05;
    QVERIFY2(qMax(a, b) / qMin(a, b) >= 1.8, qPrintable(listEdge.name()));
}

} // namespace

// The one place that applies the appearance to the whole application: what
// a widget made anywhere, with no binding of its own, is drawn with.
class TestApplicationTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        QVERIFY(ApplicationTheme::isInstalled());
    }

    void paletteIsTheTokensInEveryGroup_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void paletteIsTheTokensInEveryGroup()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceScope appearance(scheme);
        const QPalette palette = QApplication::palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(palette.color(group, QPalette::Window), VarnoColor::background().resolved());
            QCOMPARE(palette.color(group, QPalette::Base), VarnoColor::surface().resolved());
            QCOMPARE(palette.color(group, QPalette::Button), VarnoColor::surface().resolved());
            QCOMPARE(palette.color(group, QPalette::Mid), VarnoColor::border().resolved());
            QCOMPARE(palette.color(group, QPalette::ToolTipBase), VarnoColor::surface().resolved());
        }
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(palette.color(group, QPalette::WindowText), VarnoColor::textPrimary().resolved());
            QCOMPARE(palette.color(group, QPalette::Text), VarnoColor::textPrimary().resolved());
            QCOMPARE(palette.color(group, QPalette::Highlight), VarnoColor::accent().resolved());
        }
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), VarnoColor::textTertiary().resolved(0.7));
    }

    // A dialog with a check box and a scroll bar, made with no binding of
    // its own, is dark in Dark Mode and follows a switch of appearance.
    void aDialogMadeAnywhereFollowsTheAppearance()
    {
        AppearanceScope dark(Appearance::Scheme::Dark);
        QDialog dialog;
        auto *column = new QVBoxLayout(&dialog);
        auto *box = new QCheckBox(QStringLiteral("Push"), &dialog);
        column->addWidget(box);
        auto *scroll = new QScrollArea(&dialog);
        auto *tall = new QWidget;
        tall->setMinimumSize(100, 800);
        scroll->setWidget(tall);
        scroll->setFixedHeight(120);
        column->addWidget(scroll);
        dialog.resize(240, 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        for (const bool isDark : {true, false}) {
            AppearanceScope appearance(isDark ? Appearance::Scheme::Dark : Appearance::Scheme::Light);
            // The application palette reaches existing widgets as the event
            // loop delivers its change.
            QCoreApplication::processEvents();
            QCOMPARE(dialog.palette().color(QPalette::Window), VarnoColor::background().resolved());
            const QImage picture = dialog.grab().toImage();
            const QImage boxPicture = box->grab().toImage();
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            QCOMPARE(mostlyLight(boxPicture, indicator.adjusted(2, 2, -2, -2)), !isDark);
            QScrollBar *bar = scroll->verticalScrollBar();
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->width(), 10);
            // No light track in Dark Mode: what the bar paints is the window's.
            const QRect track(bar->mapTo(&dialog, QPoint(0, 0)), bar->size());
            QVERIFY(!isDark || !mostlyLight(picture, track));
        }
    }

    // A message box shows the app's own warning symbol, its title heavier
    // than its message, and room for a sentence on a line.
    void messageBoxesShowTheAppsSymbolAndRoom_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void messageBoxesShowTheAppsSymbolAndRoom()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceScope appearance(scheme);
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QStringLiteral("Something's not right."));
        box.setInformativeText(QStringLiteral("The engine didn't answer."));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QPixmap shown = box.iconPixmap();
        QVERIFY(!shown.isNull());
        const int side = int(shown.width() / shown.devicePixelRatio());
        const QPixmap symbol = SymbolIcons::shared().pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                                            VarnoColor::warning().resolved(), side,
                                                            shown.devicePixelRatio());
        QVERIFY(!symbol.isNull());
        QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32),
                 symbol.toImage().convertToFormat(QImage::Format_ARGB32));
        auto *title = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        auto *message = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(title && message);
        QVERIFY(title->font().weight() >= QFont::DemiBold);
        QVERIFY(message->width() >= ApplicationTheme::kMessageTextMinimumWidth);
        QVERIFY(box.width() > ApplicationTheme::kMessageTextMinimumWidth);
        QCOMPARE(box.palette().color(QPalette::Window), VarnoColor::background().resolved());
    }

    // Once the app paints its own palette, the platform's palette decides
    // the scheme (with no override), and the app's palette never feeds back:
    // a dark application palette over a light platform leaves the app light.
    void theSchemeFollowsThePlatformNotTheAppsPalette()
    {
        if (Appearance::instance().override() || !qEnvironmentVariableIsEmpty("VARNO_APPEARANCE"))
            QSKIP("the scheme is forced here");
        Appearance &appearance = Appearance::instance();
        QVERIFY(appearance.hasPlatformPalette());
        const bool before = appearance.isDark();
        const auto restore = qScopeGuard([&] {
            appearance.setPlatformPalette(platformPalette(before));
            QApplication::setPalette(ApplicationTheme::palette());
        });
        QSignalSpy changed(&appearance, &Appearance::changed);

        for (const bool dark : {!before, before}) {
            appearance.setPlatformPalette(platformPalette(dark));
            QCOMPARE(appearance.isDark(), dark);
            // The theme followed at once: the application palette is the
            // tokens of the platform's scheme.
            QCOMPARE(QApplication::palette().color(QPalette::Window), VarnoColor::background().resolve(dark));
        }
        QCOMPARE(changed.count(), 2);

        // An application palette of the other lightness is not the platform's.
        QApplication::setPalette(platformPalette(!before));
        QCOMPARE(appearance.isDark(), before);
        QCOMPARE(changed.count(), 2);
    }

    void focusedStepperKeepsItsOutline_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    // With the ring on, the stepper's text and arrows stay inside the
    // outline that steps in from the ring: the text's fill does not cover it
    // and the arrows do not touch it.
    void focusedStepperKeepsItsOutline()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        QSpinBox stepper;
        stepper.setRange(1, 90);
        stepper.setValue(30);
        stepper.resize(120, 26);
        FocusRing::setPinned(&stepper, true);
        const QImage picture = stepper.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int ring = int(FocusRing::kOutset);
        // The outline's row and column inside the ring, under the text.
        const QColor outline = VarnoColor::textTertiary().resolved();
        for (const QPoint at : {QPoint(30, ring), QPoint(30, picture.height() - 1 - ring), QPoint(ring, 13)})
            QCOMPARE(picture.pixelColor(at).rgb(), outline.rgb());

        QStyleOptionSpinBox option;
        option.initFrom(&stepper);
        option.rect = stepper.rect();
        option.frame = true;
        option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
        const QRect inside = stepper.rect().adjusted(ring + 1, ring + 1, -ring - 1, -ring - 1);
        for (const QStyle::SubControl part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown, QStyle::SC_SpinBoxEditField}) {
            const QRect box = stepper.style()->subControlRect(QStyle::CC_SpinBox, &option, part, &stepper);
            QVERIFY2(inside.contains(box), qPrintable(QStringLiteral("part %1").arg(int(part))));
        }
    }

    void popupsHaveTheHouseLook_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    // Tooltips, menus and drop-down lists: rounded (their window's corners
    // cut), padded, and edged in the quiet outline at half strength, which
    // stands apart from the popup's fill and from the window under it.
    void popupsHaveTheHouseLook()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        const auto edgeOver = [](const QColor &fill) {
            const QColor line = VarnoColor::textTertiary().resolved();
            const qreal a = 0.55;
            return QColor::fromRgbF(line.redF() * a + fill.redF() * (1 - a), line.greenF() * a + fill.greenF() * (1 - a),
                                    line.blueF() * a + fill.blueF() * (1 - a));
        };
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
        };
        const auto rounded = [](const QWidget *popup) {
            const QRegion shape = popup->mask();
            return !shape.isEmpty() && !shape.contains(QPoint(0, 0))
                && !shape.contains(QPoint(popup->width() - 1, popup->height() - 1))
                && shape.contains(QPoint(popup->width() / 2, popup->height() / 2));
        };

        // The tooltip.
        QWidget anchor;
        anchor.resize(200, 100);
        anchor.show();
        QToolTip::showText(anchor.mapToGlobal(QPoint(20, 20)), QStringLiteral("Views provenance and update history"),
                           &anchor);
        QWidget *tip = nullptr;
        QTRY_VERIFY((tip = [] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (window->inherits("QTipLabel") && window->isVisible())
                    return window;
            }
            return static_cast<QWidget *>(nullptr);
        }()));
        QVERIFY(qobject_cast<QLabel *>(tip)->margin() >= 6);
        QVERIFY(rounded(tip));
        const QImage tipPicture = tip->grab().toImage();
        const QColor tipEdge = tipPicture.pixelColor(tip->width() / 2, 0);
        QVERIFY2(near(tipEdge, edgeOver(tip->palette().color(QPalette::ToolTipBase))), qPrintable(tipEdge.name()));
        QToolTip::hideText();

        // A context menu.
        QMenu menu;
        menu.addAction(QStringLiteral("Show in Finder"));
        menu.addAction(QStringLiteral("Copy Bundle ID"));
        menu.popup(anchor.mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QVERIFY(rounded(&menu));
        QVERIFY(menu.actionGeometry(menu.actions().first()).top() >= 1 + 4);
        // The chosen item's highlight is rounded as the menu is: gold across
        // its middle, the menu's fill in its corners.
        menu.setActiveAction(menu.actions().first());
        const QImage menuPicture = menu.grab().toImage();
        const QColor menuEdge = menuPicture.pixelColor(menu.width() / 2, 0);
        QVERIFY2(near(menuEdge, edgeOver(menu.palette().color(QPalette::Window))), qPrintable(menuEdge.name()));
        const QRect chosen = menu.actionGeometry(menu.actions().first());
        const QColor highlight = menu.palette().color(QPalette::Highlight);
        const QColor menuFill = menu.palette().color(QPalette::Window);
        QVERIFY2(near(menuPicture.pixelColor(chosen.right() - 2, chosen.center().y()), highlight),
                 qPrintable(menuPicture.pixelColor(chosen.right() - 2, chosen.center().y()).name()));
        for (const QPoint &corner : {chosen.topLeft(), chosen.topRight(), chosen.bottomLeft(), chosen.bottomRight()}) {
            const QColor pixel = menuPicture.pixelColor(corner);
            QVERIFY2(near(pixel, menuFill), qPrintable(pixel.name() + QStringLiteral(" in a corner of the highlight")));
        }
        menu.close();

        // Drop-down lists, of a picker in the window's colours and of one
        // with a palette of its own (a form's picker on a raised panel): each
        // edge stands apart from the window's background, and each list is
        // one surface.
        QComboBox plain(&anchor);
        QComboBox raised(&anchor);
        QPalette own = raised.palette();
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window})
            own.setColor(role, VarnoColor::surface().resolved());
        raised.setPalette(own);
        for (QComboBox *picker : {&plain, &raised}) {
            checkDropDown(*picker);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A text field's clear button shows the app's cross in the secondary text
    // colour of the appearance shown now, also when the field was made in the
    // other one: no stock shaded disc.
    void textFieldsClearWithTheAppsCross_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void textFieldsClearWithTheAppsCross()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope shown(scheme);
        std::unique_ptr<QLineEdit> field;
        {
            AppearanceTest::AppearanceScope made(scheme == Appearance::Scheme::Dark ? Appearance::Scheme::Light
                                                                                    : Appearance::Scheme::Dark);
            field = std::make_unique<QLineEdit>();
            field->setClearButtonEnabled(true);
        }
        field->setText(QStringLiteral("Quarry"));
        field->resize(220, 28);
        field->show();
        QVERIFY(QTest::qWaitForWindowExposed(field.get()));
        const auto *clear = field->findChild<QToolButton *>();
        QVERIFY(clear);
        QTRY_VERIFY(clear->isVisible());
        const QColor ink = VarnoColor::textSecondary().resolved();
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage cross = clear->icon().pixmap(QSize(16, 16), ratio).toImage();
            QVERIFY(!cross.isNull());
            int inked = 0;
            for (int y = 0; y < cross.height(); ++y) {
                for (int x = 0; x < cross.width(); ++x) {
                    const QColor pixel = cross.pixelColor(x, y);
                    if (pixel.alpha() < 128)
                        continue;
                    ++inked;
                    const int off = qAbs(pixel.red() - ink.red()) + qAbs(pixel.green() - ink.green())
                        + qAbs(pixel.blue() - ink.blue());
                    QVERIFY2(off <= 6,
                             qPrintable(
                                 QStringLiteral("%1 at %2,%3, not %4").arg(pixel.name()).arg(x).arg(y).arg(ink.name())));
                }
            }
            QVERIFY(inked >= 8 * ratio);
        }
    }

    // A focused field's caret is drawn in the field's text colour (the
    // primary text token), not in the inverse of what lies under it; and a
    // stepper given the focus from the keyboard, its number chosen, shows
    // no inverse of the gold anywhere.
    void caretsAreTheTextColour_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void caretsAreTheTextColour()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        // A steady caret: the picture does not depend on when it is taken.
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        const auto restoreFlash = qScopeGuard([flash] { QGuiApplication::styleHints()->setCursorFlashTime(flash); });
        const auto inverse = [](const QColor &color) {
            return QColor(255 - color.red(), 255 - color.green(), 255 - color.blue());
        };
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
        };

        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *field = new QLineEdit(QStringLiteral("Quarry"), &window);
        auto *stepper = new QSpinBox(&window);
        stepper->setRange(1, 50);
        stepper->setValue(12);
        column->addWidget(field);
        column->addWidget(stepper);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        field->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(field->hasFocus());
        field->end(false);
        QVERIFY(!field->hasSelectedText());
        const QColor text = VarnoColor::textPrimary().resolved();
        QCOMPARE(field->palette().color(QPalette::Text), text);
        const QRect around = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY(!around.isEmpty());
        const QImage typed = field->grab().toImage();
        stepper->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(!field->hasFocus());
        const QImage left = field->grab().toImage();
        // The caret: what the focused field shows at the insertion point,
        // through the middle of the line, that it does not show without the
        // focus.
        int caretPixels = 0;
        const int y = around.center().y();
        for (int x = around.left(); x <= around.right(); ++x) {
            if (typed.pixelColor(x, y) == left.pixelColor(x, y))
                continue;
            ++caretPixels;
            QVERIFY2(near(typed.pixelColor(x, y), text),
                     qPrintable(typed.pixelColor(x, y).name() + QStringLiteral(", not ") + text.name()));
        }
        QVERIFY2(caretPixels >= 1, "no caret at the insertion point");

        field->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(field->hasFocus());
        stepper->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(stepper->hasFocus());
        auto *number = stepper->findChild<QLineEdit *>();
        QVERIFY(number && number->hasSelectedText());
        const QImage chosen = stepper->grab().toImage();
        const QColor blue = inverse(stepper->palette().color(QPalette::Highlight));
        for (int y = 0; y < chosen.height(); ++y) {
            for (int x = 0; x < chosen.width(); ++x)
                QVERIFY2(!near(chosen.pixelColor(x, y), blue),
                         qPrintable(QStringLiteral("%1 at %2,%3").arg(blue.name()).arg(x).arg(y)));
        }
    }
};

VARNO_TEST_CLASS(TestApplicationTheme)

#include "tst_theme.moc"

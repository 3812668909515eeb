#include "AppearanceTestSupport.h"
#include "TestRegistry.h"

#include "kit/ButtonStyles.h"
#include "kit/FocusRing.h"
#include "kit/SegmentedStyle.h"
#include "kit/SettingsButton.h"
#include "kit/VarnoColor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <functional>

using AppearanceTest::AppearanceScope;
using AppearanceTest::ReduceMotionScope;

namespace {

using MakeControl = std::function<QWidget *(QWidget *parent)>;

QWidget *styled(const ButtonStyle &style, const QString &text, QWidget *parent)
{
    auto *button = new StyledButton(text, style, parent);
    if (style.fillsWidth)
        button->setFixedWidth(180);
    return button;
}

// A window with a button to start from, then the control: Tab from the first
// reaches the control as a keyboard user reaches it.
struct FocusFixture {
    explicit FocusFixture(const MakeControl &make)
    {
        VarnoColor::bindBackground(&window, VarnoColor::background());
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
        start = new StyledButton(QStringLiteral("Start"), GhostButtonStyle(), &window);
        layout->addWidget(start);
        control = make(&window);
        layout->addWidget(control);
        layout->addStretch(1);
        window.resize(520, 90);
        window.show();
    }

    bool ready()
    {
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        // The pointer rests in a corner of the window, over nothing.
        QTest::mouseMove(window.windowHandle(), QPoint(2, 2));
        start->setFocus(Qt::OtherFocusReason);
        return start->hasFocus();
    }

    // The control as it is drawn now.
    QImage picture() { return control->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget window;
    StyledButton *start = nullptr;
    QWidget *control = nullptr;
};

} // namespace

// Every focusable control of the kit shows one ring when the keyboard brings
// the focus to it, and none when a click does (a field or a stepper, where
// the ring says where typing goes, shows it either way).
class TestFocusRing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    void ringShowsForKeyboardFocusOnly_data()
    {
        QTest::addColumn<MakeControl>("make");
        QTest::addColumn<bool>("ringAfterClick");

        const std::pair<const char *, ButtonStyle> styles[] = {
            {"Primary", PrimaryButtonStyle()},      {"Ghost", GhostButtonStyle()},
            {"Secondary", SecondaryButtonStyle()},  {"Destructive", DestructiveButtonStyle()},
            {"PanelPrimary", PanelPrimaryButton()}, {"PanelSecondary", PanelSecondaryButton()},
            {"PanelGhost", PanelGhostButton()},     {"PanelDangerGhost", PanelDangerGhostButton()},
            {"PanelLink", PanelLinkButton()},       {"PanelCompactWarning", PanelCompactWarningButton()},
        };
        for (const auto &[name, style] : styles) {
            QTest::newRow(name) << MakeControl([style](QWidget *parent) {
                return styled(style, QStringLiteral("Update All"), parent);
            }) << false;
        }
        QTest::newRow("Settings") << MakeControl([](QWidget *parent) { return new SettingsButton(parent); }) << false;
        QTest::newRow("push button") << MakeControl([](QWidget *parent) {
            return new QPushButton(QStringLiteral("Run inspection now"), parent);
        }) << false;
        QTest::newRow("default push button") << MakeControl([](QWidget *parent) {
            auto *button = new QPushButton(QStringLiteral("OK"), parent);
            button->setDefault(true);
            return button;
        }) << false;
        // Segmented pickers of push buttons (the Developer pane) and of tool
        // buttons (the contribution sheet); the first segment, chosen, is the
        // control Tab reaches.
        for (const bool tools : {false, true}) {
            QTest::newRow(tools ? "tool button segment" : "push button segment") << MakeControl([tools](QWidget *parent) {
                auto *picker = new QWidget(parent);
                auto *row = new QHBoxLayout(picker);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(0);
                QAbstractButton *first = nullptr;
                for (const QString &label : {QStringLiteral("Track only"), QStringLiteral("Ask first")}) {
                    QAbstractButton *segment = nullptr;
                    if (tools)
                        segment = new QToolButton(picker);
                    else
                        segment = new QPushButton(picker);
                    segment->setText(label);
                    segment->setCheckable(true);
                    segment->setFocusPolicy(Qt::StrongFocus);
                    if (!first) {
                        first = segment;
                        segment->setChecked(true);
                    }
                    row->addWidget(segment);
                }
                SegmentedStyle::apply(picker);
                picker->setFocusProxy(first);
                return picker;
            }) << false;
        }
        QTest::newRow("tool button") << MakeControl([](QWidget *parent) {
            auto *button = new QToolButton(parent);
            button->setAutoRaise(true);
            button->setText(QStringLiteral("Raw output"));
            button->setFocusPolicy(Qt::StrongFocus);
            return button;
        }) << false;
        QTest::newRow("check box") << MakeControl([](QWidget *parent) {
            return new QCheckBox(QStringLiteral("Run background scans"), parent);
        }) << false;
        QTest::newRow("tab bar") << MakeControl([](QWidget *parent) {
            auto *tabs = new QTabBar(parent);
            tabs->addTab(QStringLiteral("General"));
            tabs->addTab(QStringLiteral("Privacy"));
            return tabs;
        }) << false;
        QTest::newRow("picker") << MakeControl([](QWidget *parent) {
            auto *picker = new QComboBox(parent);
            picker->addItems({QStringLiteral("Automatic"), QStringLiteral("Ask first")});
            return picker;
        }) << false;
        QTest::newRow("field") << MakeControl([](QWidget *parent) {
            return new QLineEdit(QStringLiteral("Inkwell"), parent);
        }) << true;
        QTest::newRow("stepper") << MakeControl([](QWidget *parent) {
            auto *stepper = new QSpinBox(parent);
            stepper->setRange(1, 50);
            stepper->setValue(3);
            return stepper;
        }) << true;
    }

    void ringShowsForKeyboardFocusOnly()
    {
        QFETCH(MakeControl, make);
        QFETCH(bool, ringAfterClick);
        ReduceMotionScope instant;
        for (const auto scheme : {Appearance::Scheme::Dark, Appearance::Scheme::Light}) {
            AppearanceScope appearance(scheme);
            FocusFixture f(make);
            QVERIFY(f.ready());
            QWidget *focusTarget = f.control->focusProxy() ? f.control->focusProxy() : f.control;
            const QImage atRest = f.picture();

            // Tab brings the keyboard focus, and the ring.
            QTest::keyClick(&f.window, Qt::Key_Tab);
            QTRY_VERIFY(focusTarget->hasFocus());
            QVERIFY(FocusRing::shows(focusTarget));
            QVERIFY2(f.picture() != atRest, "the focused control looks as it does unfocused");

            // Back to the start: the ring goes with the focus.
            QTest::keyClick(&f.window, Qt::Key_Backtab);
            QTRY_VERIFY(f.start->hasFocus());
            QCOMPARE(f.picture(), atRest);

            // A click focuses it without a ring (a tab bar takes the focus
            // from the keyboard only). Clicking a picker would open its list;
            // the click's focus is given as a click gives it.
            if (!(focusTarget->focusPolicy() & Qt::ClickFocus))
                continue;
            if (qobject_cast<QComboBox *>(f.control)) {
                focusTarget->setFocus(Qt::MouseFocusReason);
            } else {
                const QPoint inside = focusTarget->rect().center();
                QTest::mouseClick(focusTarget, Qt::LeftButton, {}, inside);
            }
            QTRY_VERIFY(focusTarget->hasFocus());
            QTest::mouseMove(f.window.windowHandle(), QPoint(2, 2));
            QTRY_VERIFY(!focusTarget->underMouse());
            const QImage clicked = f.picture();
            // The same control without the focus (a click may have changed
            // it: a check box ticks), for comparison.
            f.start->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(f.start->hasFocus());
            QCOMPARE(FocusRing::shows(focusTarget), false);
            const QImage unfocused = f.picture();
            if (ringAfterClick)
                QVERIFY2(clicked != unfocused, "a field focused by a click shows no ring");
            else
                QVERIFY2(clicked == unfocused, "a click left a focus ring");
        }
    }

    // Focus the app moves itself (a sheet that closes gives it back) shows
    // the ring when the keyboard was used last, not after a click.
    void focusMovedByTheAppFollowsTheLastInput()
    {
        FocusFixture f([](QWidget *parent) { return styled(GhostButtonStyle(), QStringLiteral("Close"), parent); });
        QVERIFY(f.ready());
        QTest::keyClick(&f.window, Qt::Key_Tab);
        QTRY_VERIFY(f.control->hasFocus());
        f.start->setFocus(Qt::OtherFocusReason);
        QVERIFY(FocusRing::shows(f.start));

        // A click on the control with the ring keeps the focus, not the ring.
        QTest::mouseClick(f.start, Qt::LeftButton);
        QVERIFY(f.start->hasFocus());
        QVERIFY(!FocusRing::shows(f.start));
        f.control->setFocus(Qt::OtherFocusReason);
        QVERIFY(f.control->hasFocus());
        QVERIFY(!FocusRing::shows(f.control));
    }

    // A key a shortcut takes counts as the keyboard in use: Escape that
    // closes what a click opened gives the focus back with a ring.
    void focusGivenBackByAShortcutKeyShowsTheRing()
    {
        FocusFixture f([](QWidget *parent) { return styled(GhostButtonStyle(), QStringLiteral("Close"), parent); });
        QVERIFY(f.ready());
        QTest::mouseClick(f.start, Qt::LeftButton);
        QVERIFY(f.start->hasFocus());
        QVERIFY(!FocusRing::shows(f.start));
        bool taken = false;
        QShortcut escape(QKeySequence(Qt::Key_Escape), &f.window);
        QObject::connect(&escape, &QShortcut::activated, &f.window, [&] {
            taken = true;
            f.control->setFocus(Qt::OtherFocusReason);
        });
        QTest::keyClick(f.start, Qt::Key_Escape);
        QVERIFY(taken);
        QVERIFY(f.control->hasFocus());
        QVERIFY(FocusRing::shows(f.control));
    }

    // A sheet opened by a click gives its first control the focus without a
    // ring (Qt focuses it with the reason Tab gives); opened from the
    // keyboard, it shows the ring.
    void sheetFocusFollowsWhatOpenedIt_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("click") << false;
        QTest::newRow("key") << true;
    }

    void sheetFocusFollowsWhatOpenedIt()
    {
        QFETCH(bool, byKey);
        FocusFixture f([](QWidget *parent) { return styled(GhostButtonStyle(), QStringLiteral("Diagnostics…"), parent); });
        QVERIFY(f.ready());
        QPointer<QDialog> sheet;
        QPointer<QPushButton> done;
        connect(static_cast<QPushButton *>(f.control), &QPushButton::clicked, &f.window, [&] {
            sheet = new QDialog(&f.window);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            auto *layout = new QHBoxLayout(sheet);
            done = new QPushButton(QStringLiteral("Done"), sheet);
            layout->addWidget(done);
            sheet->open();
        });
        if (byKey) {
            f.control->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(f.control, Qt::Key_Space);
        } else {
            QTest::mouseClick(f.control, Qt::LeftButton);
        }
        QTRY_VERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QTRY_VERIFY(done->hasFocus());
        QCOMPARE(FocusRing::shows(done), byKey);
        sheet->close();
    }

    // The ring is the accent along the control's edge, with a keyline of
    // the window's background inside it that keeps it apart from a gold
    // face.
    void ringIsTheAccentWithABackgroundKeyline_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void ringIsTheAccentWithABackgroundKeyline()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceScope appearance(scheme);
        StyledButton button(QStringLiteral("Update All"), PrimaryButtonStyle());
        button.resize(120, 32);
        FocusRing::setPinned(&button, true);
        const QImage picture = button.grab().toImage();
        const int middle = picture.height() / 2;
        QCOMPARE(picture.pixelColor(0, middle).rgb(), VarnoColor::accent().resolved().rgb());
        QCOMPARE(picture.pixelColor(1, middle).rgb(), VarnoColor::accent().resolved().rgb());
        QCOMPARE(picture.pixelColor(2, middle).rgb(), VarnoColor::background().resolved().rgb());
        QCOMPARE(picture.pixelColor(3, middle).rgb(), VarnoColor::accent().resolved().rgb()); // the gold face
    }
};

VARNO_TEST_CLASS(TestFocusRing)

#include "tst_focusring.moc"

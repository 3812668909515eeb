#include "TestRegistry.h"
#include "TestSupport.h"

#include "kit/ContentScroll.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Whether `control` shows whole in the viewport of `area`.
bool shownWhole(const QScrollArea *area, const QWidget *control)
{
    const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
    return area->viewport()->rect().contains(shown);
}

} // namespace

// An area set up by ContentScroll keeps the control with the focus on screen
// when the area changes its size under it, however the focus came there.
class TestContentScroll : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A control clicked (or given the focus back) whole in view stays whole
    // in view when the window shrinks under it: the focus is never left out
    // of view, where a Space would press what the person cannot see.
    void theFocusedControlStaysInViewWhenTheAreaShrinks_data()
    {
        QTest::addColumn<bool>("clicked");
        QTest::newRow("reached with Tab") << false;
        QTest::newRow("clicked") << true;
    }

    void theFocusedControlStaysInViewWhenTheAreaShrinks()
    {
        QFETCH(bool, clicked);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        QScrollArea *area = ContentScroll::create(&window);
        column->addWidget(area);
        auto *content = new QWidget;
        auto *rows = new QVBoxLayout(content);
        QList<QPushButton *> buttons;
        for (int row = 0; row < 12; ++row) {
            auto *button = new QPushButton(QStringLiteral("Row %1").arg(row + 1), content);
            button->setFixedHeight(40);
            rows->addWidget(button);
            buttons.append(button);
        }
        area->setWidget(content);
        window.resize(300, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The lowest row drawn whole at the top of the list.
        QPushButton *target = nullptr;
        for (QPushButton *button : std::as_const(buttons)) {
            if (shownWhole(area, button))
                target = button;
        }
        QVERIFY(target && target != buttons.constLast());
        if (clicked) {
            QTest::mouseClick(target, Qt::LeftButton);
        } else {
            buttons.constFirst()->setFocus(Qt::TabFocusReason);
            while (QApplication::focusWidget() != target)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QVERIFY(target->hasFocus());
        const int scrolled = area->verticalScrollBar()->value();

        // The window shrinks: the control would sit below the view.
        window.resize(300, target->mapTo(area->viewport(), QPoint(0, 0)).y());
        QVERIFY(VarnoTest::waitUntil([&] { return area->viewport()->height() <= target->y() - scrolled; }));
        QVERIFY(target->hasFocus());
        QVERIFY(VarnoTest::waitUntil([&] { return shownWhole(area, target); }));
    }
};

VARNO_TEST_CLASS(TestContentScroll)
#include "tst_contentscroll.moc"

#include "kit/ApplicationTheme.h"

#include "kit/ColorPair.h"
#include "kit/FocusHandback.h"
#include "kit/FocusRing.h"
#include "kit/KeyboardConventions.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "platform/Appearance.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBasicTimer>
#include <QIcon>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOption>
#include <QTimerEvent>
#include <QToolTip>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

bool themeInstalled = false;

// Scroll bars: a slim rounded handle on no track, as over the shelf.
constexpr int kScrollBarExtent = 10;
constexpr int kScrollHandleInset = 2;
constexpr int kScrollHandleMinimum = 24;
constexpr qreal kScrollHandleRadius = 3;
// Text fields, pickers and steppers: rounded and outlined; the focus ring
// goes over the outline while the field has the focus.
constexpr qreal kFieldRadius = 6;
constexpr int kFieldTextInset = 4;
// A picker's and a stepper's arrows, in a column at the trailing edge.
constexpr int kPickerArrowWidth = 22;
constexpr int kPickerTextInset = 8;
constexpr int kStepperArrowWidth = 18;
// The room between a stepper's edge and its text and arrows: the focus ring
// and the outline inside it.
constexpr int kStepperInnerInset = int(FocusRing::kOutset) + 1;
constexpr int kFieldMinimumHeight = 26;
// Push buttons: the window buttons' look (ghost, and gold for the default
// button), corners of 8, the label padded 14 by 6, a symbol 6 before it.
constexpr qreal kButtonRadius = 8;
constexpr int kButtonPaddingX = 14;
constexpr int kButtonPaddingY = 6;
constexpr int kButtonSymbolSpacing = 6;
constexpr int kButtonMinimumWidth = 80;
constexpr qreal kToolButtonRadius = 6;
// Check boxes: a rounded box of 14 with room around it for the focus ring.
constexpr int kCheckBoxSide = 14;
constexpr qreal kCheckBoxRadius = 4;
constexpr int kCheckBoxRoom = int(FocusRing::kOutset);
constexpr int kCheckBoxLabelSpacing = 8;
// Tabs: a pill behind the chosen tab, as the toolbar's mode pills.
constexpr int kTabPillInset = 2;
// Tooltips and menus (drop-down lists among them): rounded as a field (a
// tooltip) or a button (a menu), padded, and edged in the quiet outline at
// half strength, which keeps them apart from whatever they open over.
constexpr qreal kTipRadius = kFieldRadius;
constexpr int kTipPadding = 6;
constexpr qreal kMenuRadius = kButtonRadius;
constexpr int kMenuPadding = 4;
// The chosen item's highlight, rounded as the menu is where it sits inside
// the menu's edge and padding.
constexpr qreal kMenuItemRadius = kMenuRadius - kMenuPadding;
constexpr qreal kPopupEdgeOpacity = 0.55;
constexpr int kTabSymbolSpacing = 6;

// The outline of the controls the theme draws (check boxes, fields, pickers,
// steppers): the quiet text colour, which keeps 3:1 against every
// background and surface a control sits on, where the hairline border token
// keeps barely 1.2:1.
const ColorPair &controlOutline()
{
    return VarnoColor::textTertiary();
}

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A field's face: its fill and a 1-pixel outline inside `rect`, then the
// focus ring when `widget` shows it. The ring goes over the field's edge and
// the outline steps inside it, so that the field keeps its outline.
void paintField(QPainter *painter, const QRect &rect, const QColor &fill, const QWidget *widget)
{
    const bool ringed = FocusRing::shows(widget);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(rect), kFieldRadius, kFieldRadius);
    const qreal inset = (ringed ? FocusRing::kOutset : 0) + 0.5;
    const qreal radius = kFieldRadius - (ringed ? FocusRing::kOutset : 0) - 0.5;
    painter->setPen(QPen(controlOutline().resolved(), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), radius, radius);
    if (ringed)
        FocusRing::paint(*painter, rect, kFieldRadius);
}

// A popup's face (a tooltip's, a menu's): its fill to the edge of `rect`, and
// a 1-pixel edge inside it, rounded by `radius`.
void paintPopupPanel(QPainter *painter, const QRect &rect, const QColor &fill, qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, fill);
    painter->setPen(QPen(controlOutline().resolved(kPopupEdgeOpacity), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter->restore();
}

// The window shape of a rounded popup: its corners cut (popups are opaque
// windows, which a window without a compositor cannot draw see-through).
QRegion popupShape(const QSize &size, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

bool isToolTip(const QWidget *widget)
{
    return widget && widget->inherits("QTipLabel");
}

// The window of a drop-down list (a combo box's popup).
bool isDropDownList(const QWidget *widget)
{
    return widget && widget->inherits("QComboBoxPrivateContainer");
}

// The corner radius of a popup that gets a rounded shape: tooltips, menus
// and drop-down lists; 0 for every other widget.
qreal popupRadius(const QWidget *widget)
{
    if (isToolTip(widget))
        return kTipRadius;
    if (qobject_cast<const QMenu *>(widget) || isDropDownList(widget))
        return kMenuRadius;
    return 0;
}

// Keeps a popup's window shape rounded as it is resized.
class PopupShape : public QObject {
public:
    using QObject::QObject;

    static PopupShape *shared()
    {
        static PopupShape *shape = new PopupShape(qApp);
        return shape;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto *popup = static_cast<QWidget *>(watched);
            popup->setMask(popupShape(popup->size(), popupRadius(popup)));
        }
        return false;
    }
};

// A text field's caret, in the field's text colour. Qt draws its own caret
// by inverting what lies under it, which gives a colour of no token (blue
// over the gold of chosen text), so a field is given a caret of no width
// and this draws one over it once the field has painted: steady while the
// person types or moves it, blinking at the platform's rate otherwise, and
// hidden while text is chosen (the choice shows where typing goes).
class TextCaret : public QObject {
public:
    using QObject::QObject;

    static TextCaret *shared()
    {
        static TextCaret *caret = new TextCaret(qApp);
        return caret;
    }

    void follow(QLineEdit *field)
    {
        field->installEventFilter(this);
        connect(field, &QLineEdit::cursorPositionChanged, this, &TextCaret::restartSender, Qt::UniqueConnection);
        connect(field, &QLineEdit::selectionChanged, this, &TextCaret::restartSender, Qt::UniqueConnection);
        connect(field, &QLineEdit::textChanged, this, &TextCaret::restartSender, Qt::UniqueConnection);
    }

    void forget(QLineEdit *field)
    {
        field->removeEventFilter(this);
        disconnect(field, nullptr, this, nullptr);
        if (m_field == field)
            stop();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only text fields are followed; a field being destroyed is one no
        // longer (its widget part sends the last events).
        auto *field = qobject_cast<QLineEdit *>(watched);
        if (!field)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
            restart(field);
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            if (m_field == field)
                stop();
            break;
        case QEvent::Paint: {
            if (m_painting)
                return false;
            {
                const QScopedValueRollback painting(m_painting, true);
                static_cast<QObject *>(field)->event(event);
            }
            paint(field);
            return true;
        }
        default:
            break;
        }
        return false;
    }

    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != m_blink.timerId())
            return;
        if (!m_field) {
            m_blink.stop();
            return;
        }
        m_on = !m_on;
        m_field->update(caretRect(m_field));
    }

private:
    // Where the caret stands: the line's height at the insertion point.
    // The field reports a box around the point, 5 before it and as wide as
    // its caret (none) and 9 more.
    static QRect caretRect(const QLineEdit *field)
    {
        const QRect around = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (around.isEmpty())
            return QRect();
        return QRect(around.left() + 5, around.top(), 1, std::max(1, around.height() - 1));
    }

    void restartSender()
    {
        if (auto *field = qobject_cast<QLineEdit *>(sender()))
            restart(field);
    }

    void restart(QLineEdit *field)
    {
        if (!field->hasFocus())
            return;
        if (m_field && m_field != field)
            m_field->update();
        m_field = field;
        m_on = true;
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        if (flash >= 2)
            m_blink.start(flash / 2, this);
        else
            m_blink.stop();
        field->update();
    }

    void stop()
    {
        m_blink.stop();
        if (m_field)
            m_field->update();
        m_field = nullptr;
    }

    void paint(QLineEdit *field) const
    {
        if (field != m_field || !m_on || !field->hasFocus() || field->isReadOnly() || field->hasSelectedText())
            return;
        const QRect caret = caretRect(field);
        if (caret.isEmpty())
            return;
        QPainter painter(field);
        painter.fillRect(caret, field->palette().color(QPalette::Text));
    }

    QPointer<QLineEdit> m_field; // the field whose caret shows
    QBasicTimer m_blink;
    bool m_on = false;
    bool m_painting = false;
};

// A chevron pointing up or down, centred on `center`, in `color`.
void paintChevron(QPainter *painter, const QPointF &center, bool up, const QColor &color, qreal halfWidth = 3.5)
{
    const qreal rise = halfWidth * 0.6;
    const qreal direction = up ? -1 : 1;
    QPainterPath chevron;
    chevron.moveTo(center.x() - halfWidth, center.y() - direction * rise / 2);
    chevron.lineTo(center.x(), center.y() + direction * rise / 2);
    chevron.lineTo(center.x() + halfWidth, center.y() - direction * rise / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(chevron);
    painter->restore();
}

// The icon drawn in the colour of the label it leads (the app's symbols are
// one colour), sharp at the painter's device pixel ratio.
void paintTintedIcon(QPainter *painter, const QIcon &icon, const QRect &rect, const QColor &color)
{
    if (icon.isNull() || rect.isEmpty())
        return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap = icon.pixmap(rect.size(), ratio);
    if (pixmap.isNull())
        return;
    {
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRect(QPoint(0, 0), pixmap.size()), color);
    }
    painter->drawPixmap(rect, pixmap);
}

// One of the app's symbols as an icon that takes its colour from the
// appearance each time it is drawn, so that a control holding it (a text
// field's clear button) follows a change of appearance.
class ThemedSymbolEngine : public QIconEngine {
public:
    ThemedSymbolEngine(QString symbol, ColorPair color)
        : m_symbol(std::move(symbol))
        , m_color(std::move(color))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        SymbolIcons::shared().paint(*painter, QRectF(rect), m_symbol, m_color.resolved());
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return SymbolIcons::shared().pixmap(m_symbol, m_color.resolved(), std::min(size.width(), size.height()));
    }

    QIconEngine *clone() const override { return new ThemedSymbolEngine(m_symbol, m_color); }

private:
    QString m_symbol;
    ColorPair m_color;
};

// The style of the application: Fusion, which draws every stock control from
// the palette, with the app's own scroll bars, text fields and message boxes
// (the app's symbols, a heavier title, room for a sentence on a line). It
// also tells the appearance what the platform's own palette is: each time Qt
// resolves the application palette it hands the style the platform's
// palette first.
class ThemeStyle : public QProxyStyle {
public:
    ThemeStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void polish(QPalette &palette) override
    {
        QProxyStyle::polish(palette);
        // A palette other than the app's own is the platform's. It is
        // handed on once Qt has finished resolving the application palette,
        // so that a scheme change re-applies the theme outside of it.
        if (palette == QGuiApplication::palette())
            return;
        const QPalette platform = palette;
        QMetaObject::invokeMethod(
            &Appearance::instance(), [platform] { Appearance::instance().setPlatformPalette(platform); },
            Qt::QueuedConnection);
    }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        if (auto *field = qobject_cast<QLineEdit *>(widget))
            TextCaret::shared()->follow(field);
        if (const qreal radius = popupRadius(widget); radius > 0) {
            widget->installEventFilter(PopupShape::shared());
            widget->setMask(popupShape(widget->size(), radius));
        }
        auto *label = qobject_cast<QLabel *>(widget);
        if (!label || !qobject_cast<QMessageBox *>(label->parentWidget()))
            return;
        if (label->objectName() == QLatin1String("qt_msgbox_label")) {
            label->setFont(VarnoFont::ui(13, QFont::DemiBold));
            label->setMinimumWidth(ApplicationTheme::kMessageTextMinimumWidth);
        } else if (label->objectName() == QLatin1String("qt_msgbox_informativelabel")) {
            label->setMinimumWidth(ApplicationTheme::kMessageTextMinimumWidth);
        }
    }
    using QProxyStyle::polish;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Menus and buttons keep their mnemonics (Alt+letter) without the
        // underline: their texts are drawn as written.
        if (hint == SH_UnderlineShortcut)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void unpolish(QWidget *widget) override
    {
        if (auto *field = qobject_cast<QLineEdit *>(widget))
            TextCaret::shared()->forget(field);
        if (popupRadius(widget) > 0) {
            widget->removeEventFilter(PopupShape::shared());
            widget->clearMask();
        }
        QProxyStyle::unpolish(widget);
    }
    using QProxyStyle::unpolish;

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_ScrollBarExtent:
            return kScrollBarExtent;
        case PM_ScrollBarSliderMin:
            return kScrollHandleMinimum;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return kCheckBoxSide + 2 * kCheckBoxRoom;
        case PM_CheckBoxLabelSpacing:
            return kCheckBoxLabelSpacing - kCheckBoxRoom;
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
            return 0;
        case PM_ToolTipLabelFrameWidth:
            // A tooltip's margin is one more than this.
            return kTipPadding - 1;
        case PM_TextCursorWidth:
            // A text field's caret is drawn in its text colour (TextCaret).
            // A text field asks with its frame's option, not always naming itself.
            if (qobject_cast<const QLineEdit *>(widget)
                || (option && qobject_cast<const QLineEdit *>(option->styleObject)))
                return 0;
            return QProxyStyle::pixelMetric(metric, option, widget);
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return kMenuPadding;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        if (control == CC_ComboBox)
            return pickerRect(option->rect, part);
        if (control == CC_SpinBox)
            return stepperRect(option, part);
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        // No arrows: the groove is the whole bar, the handle moves along it.
        const QRect groove = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? groove.width() : groove.height();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int handleLength = length;
        if (range > 0) {
            handleLength = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
            handleLength = qBound(qMin(kScrollHandleMinimum, length), handleLength, length);
        }
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - handleLength, bar->upsideDown);
        const QRect handle = horizontal ? QRect(groove.x() + start, groove.y(), handleLength, groove.height())
                                        : QRect(groove.x(), groove.y() + start, groove.width(), handleLength);
        switch (part) {
        case SC_ScrollBarSlider:
            return handle;
        case SC_ScrollBarGroove:
            return groove;
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(groove.topLeft(), QPoint(handle.left() - 1, groove.bottom()))
                              : QRect(groove.topLeft(), QPoint(groove.right(), handle.top() - 1));
        case SC_ScrollBarAddPage:
            return horizontal ? QRect(QPoint(handle.right() + 1, groove.top()), groove.bottomRight())
                              : QRect(QPoint(groove.left(), handle.bottom() + 1), groove.bottomRight());
        default:
            return QRect();
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (const auto *picker = qstyleoption_cast<const QStyleOptionComboBox *>(option);
            control == CC_ComboBox && picker) {
            drawPicker(picker, painter, widget);
            return;
        }
        if (const auto *stepper = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
            control == CC_SpinBox && stepper) {
            drawStepper(stepper, painter, widget);
            return;
        }
        if (const auto *tool = qstyleoption_cast<const QStyleOptionToolButton *>(option);
            control == CC_ToolButton && tool) {
            drawToolButton(tool, painter, widget);
            return;
        }
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (bar->maximum <= bar->minimum)
            return;
        const bool onHandle = (bar->activeSubControls & SC_ScrollBarSlider)
            && (bar->state & (State_MouseOver | State_Sunken));
        const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                                  .adjusted(kScrollHandleInset, kScrollHandleInset, -kScrollHandleInset,
                                            -kScrollHandleInset);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(VarnoColor::textTertiary().resolved(onHandle ? 0.7 : 0.45));
        painter->drawRoundedRect(handle, kScrollHandleRadius, kScrollHandleRadius);
        painter->restore();
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &point,
                                     const QWidget *widget) const override
    {
        if (control != CC_ScrollBar)
            return QProxyStyle::hitTestComplexControl(control, option, point, widget);
        for (const SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
            if (subControlRect(control, option, part, widget).contains(point))
                return part;
        }
        return SC_None;
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (element == PE_PanelLineEdit && frame && frame->lineWidth > 0) {
            painter->save();
            paintField(painter, option->rect, option->palette.color(QPalette::Base), widget);
            painter->restore();
            return;
        }
        switch (element) {
        case PE_FrameLineEdit:
            return;
        case PE_IndicatorCheckBox:
            drawCheckBox(option, painter, widget);
            return;
        case PE_FrameFocusRect:
            // No dotted frame: the controls the theme draws paint the focus
            // ring with themselves, and the segmented pickers paint it over
            // their segments (kit/SegmentedStyle).
            return;
        case PE_PanelTipLabel:
            paintPopupPanel(painter, option->rect, option->palette.color(QPalette::ToolTipBase), kTipRadius);
            return;
        case PE_PanelMenu:
            if (qobject_cast<const QMenu *>(widget)) {
                paintPopupPanel(painter, option->rect, option->palette.color(QPalette::Window), kMenuRadius);
                return;
            }
            break;
        case PE_FrameMenu:
            // The menu's panel draws its edge.
            if (qobject_cast<const QMenu *>(widget))
                return;
            break;
        case PE_Frame:
            // A drop-down list's frame: the popups' edge, which keeps it apart
            // from what it opens over.
            if (isDropDownList(widget)) {
                // Filled as the rows of the list it holds, which it pads
                // above and below: a list drawn as a menu fills each row with
                // the window colour of its palette as a menu would have it;
                // any other list shows its own background under the rows.
                const auto *list = widget->findChild<const QAbstractItemView *>();
                QColor fill = option->palette.color(QPalette::Base);
                if (list && list->itemDelegate() && list->itemDelegate()->inherits("QComboMenuDelegate"))
                    fill = list->palette().resolve(QApplication::palette("QMenu")).color(QPalette::Window);
                else if (list)
                    fill = list->palette().color(list->backgroundRole());
                paintPopupPanel(painter, option->rect, fill, kMenuRadius);
                return;
            }
            break;
        case PE_FrameTabBarBase:
            painter->fillRect(QRect(option->rect.left(), option->rect.bottom(), option->rect.width(), 1),
                              VarnoColor::border().resolved());
            return;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        const QRect rect = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_LineEditContents)
            return rect.adjusted(kFieldTextInset, 0, -kFieldTextInset, 0);
        return rect;
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            element == CE_PushButton && button) {
            drawPushButton(button, painter, widget);
            return;
        }
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option); element == CE_MenuItem && item
            && (item->state & State_Selected) && (item->state & State_Enabled)
            && item->menuItemType != QStyleOptionMenuItem::Separator) {
            drawHighlightedMenuItem(item, painter, widget);
            return;
        }
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option)) {
            if (element == CE_TabBarTabShape) {
                drawTabShape(tab, painter, widget);
                return;
            }
            if (element == CE_TabBarTabLabel) {
                drawTabLabel(tab, painter);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override
    {
        switch (type) {
        case CT_PushButton: {
            const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            // QPushButton leaves 4 between a symbol and the text.
            const int symbolRoom = button && !button->icon.isNull() && !button->text.isEmpty() ? kButtonSymbolSpacing - 4
                                                                                               : 0;
            int width = contents.width() + symbolRoom + 2 * kButtonPaddingX;
            if (button && !button->text.isEmpty())
                width = std::max(width, kButtonMinimumWidth);
            return QSize(width, contents.height() + 2 * kButtonPaddingY);
        }
        case CT_ComboBox:
            return QSize(contents.width() + kPickerTextInset + kPickerArrowWidth + 4,
                         std::max(contents.height() + 8, kFieldMinimumHeight));
        case CT_SpinBox:
            return QSize(contents.width() + kFieldTextInset + 2 + kStepperArrowWidth + 2,
                         std::max(contents.height() + 4, kFieldMinimumHeight));
        default:
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        }
    }

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        const int size = pixelMetric(PM_MessageBoxIconSize, option, widget);
        std::optional<std::pair<QString, ColorPair>> symbol;
        switch (which) {
        case SP_MessageBoxWarning:
            symbol = std::pair(QStringLiteral("exclamationmark.triangle.fill"), VarnoColor::warning());
            break;
        case SP_MessageBoxCritical:
            symbol = std::pair(QStringLiteral("exclamationmark.octagon.fill"), VarnoColor::danger());
            break;
        case SP_MessageBoxQuestion:
            symbol = std::pair(QStringLiteral("questionmark.circle"), VarnoColor::accent());
            break;
        case SP_LineEditClearButton:
            // A text field's clear button: the app's cross, not the stock
            // shaded disc.
            if (SymbolIcons::shared().contains(QStringLiteral("xmark")))
                return QIcon(new ThemedSymbolEngine(QStringLiteral("xmark"), VarnoColor::textSecondary()));
            break;
        case SP_TitleBarCloseButton:
            // The tray's own message balloon closes with this; icon themes
            // without a close icon would leave it blank.
            symbol = std::pair(QStringLiteral("xmark"), VarnoColor::textSecondary());
            break;
        case SP_MessageBoxInformation:
            // As the platform's own alerts do: the app's icon.
            if (!QGuiApplication::windowIcon().isNull())
                return QGuiApplication::windowIcon();
            break;
        default:
            break;
        }
        if (symbol) {
            const QIcon icon = SymbolIcons::shared().icon(symbol->first, symbol->second.resolved(), size);
            if (!icon.isNull())
                return icon;
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }

private:
    // The whole control at half opacity while it is disabled.
    static qreal controlOpacity(const QStyleOption *option) { return option->state & State_Enabled ? 1.0 : 0.5; }

    static QRect pickerRect(const QRect &rect, SubControl part)
    {
        switch (part) {
        case SC_ComboBoxArrow:
            return QRect(rect.right() - kPickerArrowWidth + 1, rect.top(), kPickerArrowWidth, rect.height());
        case SC_ComboBoxEditField:
            return rect.adjusted(kPickerTextInset, 1, -kPickerArrowWidth, -1);
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            return rect;
        default:
            return QRect();
        }
    }

    static QRect stepperRect(const QStyleOption *option, SubControl part)
    {
        const QRect rect = option->rect;
        const auto *stepper = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
        const bool hasArrows = !stepper || stepper->buttonSymbols != QAbstractSpinBox::NoButtons;
        const int arrows = hasArrows ? kStepperArrowWidth : 0;
        // The text and the arrows stay inside the outline that a focused
        // stepper draws within its ring, so that neither the text's fill nor
        // an arrow covers or touches it.
        const QRect inner = rect.adjusted(kStepperInnerInset, kStepperInnerInset, -kStepperInnerInset,
                                          -kStepperInnerInset);
        const QRect column(inner.right() + 1 - arrows, inner.top(), arrows, inner.height());
        switch (part) {
        case SC_SpinBoxUp:
            return hasArrows ? QRect(column.left(), column.top(), column.width(), column.height() / 2) : QRect();
        case SC_SpinBoxDown:
            return hasArrows ? QRect(column.left(), column.top() + column.height() / 2, column.width(),
                                     column.height() - column.height() / 2)
                             : QRect();
        case SC_SpinBoxEditField:
            return QRect(QPoint(rect.left() + kFieldTextInset + 2, inner.top()),
                         QPoint(column.left() - 2, inner.bottom()));
        case SC_SpinBoxFrame:
            return rect;
        default:
            return QRect();
        }
    }

    // The chosen item of a menu or a drop-down list: a rounded highlight
    // whose corners follow the menu's own, under the item's text as Fusion
    // draws it.
    void drawHighlightedMenuItem(const QStyleOptionMenuItem *item, QPainter *painter, const QWidget *widget) const
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(item->palette.brush(QPalette::Highlight));
        painter->drawRoundedRect(QRectF(item->rect), kMenuItemRadius, kMenuItemRadius);
        painter->restore();
        QStyleOptionMenuItem text = *item;
        text.palette.setBrush(QPalette::Highlight, Qt::transparent);
        QProxyStyle::drawControl(CE_MenuItem, &text, painter, widget);
    }

    // A picker: a field with up and down chevrons at its trailing edge.
    void drawPicker(const QStyleOptionComboBox *picker, QPainter *painter, const QWidget *widget) const
    {
        painter->save();
        painter->setOpacity(controlOpacity(picker));
        const bool hovered = (picker->state & State_MouseOver) && (picker->state & State_Enabled);
        const QColor base = picker->palette.color(QPalette::Base);
        paintField(painter, picker->rect,
                   hovered ? VarnoColor::mix(base, VarnoColor::surfaceHover().resolved(), 0.6) : base, widget);
        const QRect arrow = pickerRect(picker->rect, SC_ComboBoxArrow);
        const QColor ink = VarnoColor::textSecondary().resolved();
        const QPointF center(arrow.left() + arrow.width() / 2.0 - 2, arrow.top() + arrow.height() / 2.0);
        paintChevron(painter, center - QPointF(0, 3), true, ink, 3);
        paintChevron(painter, center + QPointF(0, 3), false, ink, 3);
        painter->restore();
    }

    // A stepper: a field with its up and down arrows in a column at the
    // trailing edge; an arrow that cannot step is dimmed.
    void drawStepper(const QStyleOptionSpinBox *stepper, QPainter *painter, const QWidget *widget) const
    {
        painter->save();
        painter->setOpacity(controlOpacity(stepper));
        if (stepper->frame)
            paintField(painter, stepper->rect, stepper->palette.color(QPalette::Base), widget);
        else if (FocusRing::shows(widget))
            FocusRing::paint(*painter, stepper->rect, kFieldRadius);
        if (stepper->buttonSymbols != QAbstractSpinBox::NoButtons) {
            for (const SubControl part : {SC_SpinBoxUp, SC_SpinBoxDown}) {
                const QRect box = stepperRect(stepper, part);
                const bool up = part == SC_SpinBoxUp;
                const bool enabled = (stepper->state & State_Enabled)
                    && (stepper->stepEnabled & (up ? QAbstractSpinBox::StepUpEnabled : QAbstractSpinBox::StepDownEnabled));
                if (enabled && (stepper->activeSubControls & part) && (stepper->state & State_Sunken)) {
                    painter->setRenderHint(QPainter::Antialiasing);
                    painter->setPen(Qt::NoPen);
                    painter->setBrush(VarnoColor::surfaceHover().resolved());
                    painter->drawRoundedRect(QRectF(box).adjusted(1, 1, -2, -1), 3, 3);
                }
                const QColor ink = enabled ? VarnoColor::textSecondary().resolved()
                                           : VarnoColor::textTertiary().resolved(0.45);
                const QPointF center(box.left() + box.width() / 2.0 - 1,
                                     box.top() + box.height() / 2.0 + (up ? 0.5 : -0.5));
                paintChevron(painter, center, up, ink, 3);
            }
        }
        painter->restore();
    }

    // A tool button: a quiet one (auto-raised) is filled only under the
    // pointer or while pressed, another as the ghost button; the label as
    // the base style lays it out.
    void drawToolButton(const QStyleOptionToolButton *tool, QPainter *painter, const QWidget *widget) const
    {
        painter->save();
        painter->setOpacity(controlOpacity(tool));
        painter->setRenderHint(QPainter::Antialiasing);
        const bool enabled = tool->state & State_Enabled;
        const bool pressed = tool->state & State_Sunken;
        const bool hovered = enabled && (tool->state & State_MouseOver);
        const QRectF face = QRectF(tool->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (tool->state & State_AutoRaise) {
            if (hovered || pressed) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(VarnoColor::surfaceHover().resolved(pressed ? 0.8 : 1.0));
                painter->drawRoundedRect(face, kToolButtonRadius, kToolButtonRadius);
            }
        } else {
            painter->setPen(QPen(hovered ? VarnoColor::textTertiary().resolved() : VarnoColor::border().resolved(), 1));
            painter->setBrush(hovered || pressed ? VarnoColor::surfaceHover().resolved()
                                                 : VarnoColor::surface().resolved());
            painter->drawRoundedRect(face, kToolButtonRadius, kToolButtonRadius);
        }
        if (FocusRing::shows(widget))
            FocusRing::paint(*painter, tool->rect, kToolButtonRadius);
        QStyleOptionToolButton label = *tool;
        label.rect = subControlRect(CC_ToolButton, tool, SC_ToolButton, widget);
        label.state &= ~(State_Sunken | State_On);
        proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);
        painter->restore();
    }

    // A check box: a rounded box, outlined when clear and gold with a dark
    // checkmark when ticked, with the room for the ring around it.
    void drawCheckBox(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
    {
        painter->save();
        painter->setOpacity(controlOpacity(option));
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF room(option->rect);
        const QRectF box(room.center().x() - kCheckBoxSide / 2.0, room.center().y() - kCheckBoxSide / 2.0,
                         kCheckBoxSide, kCheckBoxSide);
        const bool ticked = option->state & State_On;
        const bool mixed = option->state & State_NoChange;
        const bool pressed = option->state & State_Sunken;
        QColor fill = ticked || mixed ? VarnoColor::accent().resolved() : option->palette.color(QPalette::Base);
        if (pressed)
            fill = VarnoColor::mix(fill, VarnoColor::surfaceHover().resolved(), 0.5);
        painter->setPen(QPen(controlOutline().resolved(), 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCheckBoxRadius, kCheckBoxRadius);
        const QColor mark = VarnoColor::background().resolved();
        painter->setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        if (ticked) {
            QPainterPath check;
            check.moveTo(box.left() + 3.5, box.center().y() + 0.2);
            check.lineTo(box.left() + 6, box.bottom() - 3.8);
            check.lineTo(box.right() - 3.3, box.top() + 3.8);
            painter->drawPath(check);
        } else if (mixed) {
            painter->drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
        }
        if (FocusRing::shows(widget))
            FocusRing::paint(*painter,
                             box.adjusted(-FocusRing::kOutset, -FocusRing::kOutset, FocusRing::kOutset,
                                          FocusRing::kOutset),
                             kCheckBoxRadius + FocusRing::kOutset);
        painter->restore();
    }

    // A push button in the window buttons' look: quiet and outlined, or gold
    // when it is the dialog's default; brighter under the pointer, dimmed
    // while pressed; its symbol in the label's colour, 6 before the text.
    void drawPushButton(const QStyleOptionButton *button, QPainter *painter, const QWidget *widget) const
    {
        const bool enabled = button->state & State_Enabled;
        const bool primary = button->features & QStyleOptionButton::DefaultButton;
        const bool pressed = button->state & (State_Sunken | State_On);
        const bool hovered = enabled && (button->state & State_MouseOver);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        qreal opacity = controlOpacity(button);
        if (pressed)
            opacity *= primary ? 0.75 : 0.8;
        painter->setOpacity(opacity);

        const QRectF face(button->rect);
        QColor text;
        if (primary) {
            painter->fillPath(roundedPath(face, kButtonRadius), VarnoColor::accent().resolved(hovered ? 0.82 : 1.0));
            text = VarnoColor::background().resolved();
        } else {
            painter->fillPath(roundedPath(face, kButtonRadius),
                              hovered ? VarnoColor::surfaceHover().resolved() : VarnoColor::surface().resolved());
            painter->setPen(QPen(hovered ? VarnoColor::textTertiary().resolved() : VarnoColor::border().resolved(), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius - 0.5, kButtonRadius - 0.5);
            text = hovered ? VarnoColor::textPrimary().resolved() : VarnoColor::textSecondary().resolved();
        }
        if (FocusRing::shows(widget))
            FocusRing::paint(*painter, face, kButtonRadius);

        // The label: the symbol, then the text, centred together.
        const QRect area = button->rect.adjusted(kButtonPaddingX, 0, -kButtonPaddingX, 0);
        const QFontMetrics metrics = button->fontMetrics;
        const bool hasIcon = !button->icon.isNull();
        const QSize iconSize = hasIcon ? button->iconSize : QSize();
        const int textWidth = button->text.isEmpty() ? 0 : metrics.horizontalAdvance(button->text);
        const int contentWidth = std::min(area.width(),
                                          iconSize.width() + (hasIcon && textWidth > 0 ? kButtonSymbolSpacing : 0)
                                              + textWidth);
        int x = area.left() + (area.width() - contentWidth) / 2;
        if (hasIcon) {
            const QRect iconRect(x, button->rect.top() + (button->rect.height() - iconSize.height()) / 2,
                                 iconSize.width(), iconSize.height());
            paintTintedIcon(painter, button->icon, iconRect, text);
            x += iconSize.width() + kButtonSymbolSpacing;
        }
        if (textWidth > 0) {
            const QRect textRect(x, button->rect.top(), std::max(0, area.right() + 1 - x), button->rect.height());
            painter->setPen(text);
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                              metrics.elidedText(button->text, Qt::ElideRight, textRect.width()));
        }
        painter->restore();
    }

    // A tab: the chosen one on a pill of the raised fill, another on the
    // surface fill under the pointer, the rest on nothing.
    void drawTabShape(const QStyleOptionTab *tab, QPainter *painter, const QWidget *widget) const
    {
        const QRectF pill = QRectF(tab->rect).adjusted(kTabPillInset, kTabPillInset, -kTabPillInset, -kTabPillInset);
        const qreal radius = std::min<qreal>(pill.height() / 2, kButtonRadius);
        const bool chosen = tab->state & State_Selected;
        const bool hovered = (tab->state & State_MouseOver) && (tab->state & State_Enabled);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (chosen || hovered)
            painter->fillPath(roundedPath(pill, radius),
                              chosen ? VarnoColor::surfaceHover().resolved() : VarnoColor::surface().resolved());
        // A tab bar with the focus has it on its chosen tab.
        if (chosen && FocusRing::shows(widget))
            FocusRing::paint(*painter, pill, radius);
        painter->restore();
    }

    // A tab's label: its symbol in the label's colour, 6 before the text,
    // centred; the chosen tab's in the primary text colour.
    static void drawTabLabel(const QStyleOptionTab *tab, QPainter *painter)
    {
        const bool chosen = tab->state & State_Selected;
        QColor ink = chosen ? VarnoColor::textPrimary().resolved() : VarnoColor::textSecondary().resolved();
        if (!(tab->state & State_Enabled))
            ink = VarnoColor::textTertiary().resolved(0.7);
        const QFontMetrics metrics = tab->fontMetrics;
        const bool hasIcon = !tab->icon.isNull();
        const QSize iconSize = hasIcon ? tab->iconSize : QSize();
        const int textWidth = metrics.horizontalAdvance(tab->text);
        const int contentWidth = std::min(tab->rect.width(),
                                          iconSize.width() + (hasIcon && textWidth > 0 ? kTabSymbolSpacing : 0)
                                              + textWidth);
        int x = tab->rect.left() + (tab->rect.width() - contentWidth) / 2;
        painter->save();
        if (hasIcon) {
            const QRect iconRect(x, tab->rect.top() + (tab->rect.height() - iconSize.height()) / 2, iconSize.width(),
                                 iconSize.height());
            paintTintedIcon(painter, tab->icon, iconRect, ink);
            x += iconSize.width() + kTabSymbolSpacing;
        }
        painter->setPen(ink);
        const QRect textRect(x, tab->rect.top(), std::max(0, tab->rect.right() + 1 - x), tab->rect.height());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                          metrics.elidedText(tab->text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }
};

void applyTheme()
{
    const QPalette tokens = ApplicationTheme::palette();
    QApplication::setPalette(tokens);
    QToolTip::setPalette(tokens);
    // A message box draws its symbol once, when its icon is set: open ones
    // take the new appearance's.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->icon() != QMessageBox::NoIcon)
            box->setIcon(box->icon());
    }
}

} // namespace

namespace ApplicationTheme {

bool isInstalled()
{
    return themeInstalled;
}

void install()
{
    if (themeInstalled || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    themeInstalled = true;
    // The palette the app starts with is the platform's; from here on the
    // application palette is ours.
    Appearance &appearance = Appearance::instance();
    if (!appearance.hasPlatformPalette())
        appearance.setPlatformPalette(QGuiApplication::palette());
    QApplication::setStyle(new ThemeStyle);
    FocusRing::install();
    FocusHandback::install();
    KeyboardConventions::install();
    QApplication::setFont(VarnoFont::ui(13));
    applyTheme();
    QObject::connect(&appearance, &Appearance::changed, qApp, &applyTheme);
}

QPalette palette()
{
    using namespace VarnoColor;
    QPalette palette;
    const QColor window = background().resolved();
    const QColor text = textPrimary().resolved();
    const QColor field = surface().resolved();
    const QColor raised = surfaceHover().resolved();
    const QColor line = border().resolved();
    const QColor gold = accent().resolved();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, white().resolved());
        palette.setColor(group, QPalette::Base, field);
        palette.setColor(group, QPalette::AlternateBase, backgroundRaised().resolved());
        palette.setColor(group, QPalette::Button, field);
        palette.setColor(group, QPalette::Light, raised);
        palette.setColor(group, QPalette::Midlight, raised);
        palette.setColor(group, QPalette::Mid, line);
        palette.setColor(group, QPalette::Dark, line);
        palette.setColor(group, QPalette::Shadow, line);
        palette.setColor(group, QPalette::Highlight, gold);
        palette.setColor(group, QPalette::HighlightedText, window);
        palette.setColor(group, QPalette::Link, gold);
        palette.setColor(group, QPalette::LinkVisited, gold);
        palette.setColor(group, QPalette::PlaceholderText, textTertiary().resolved());
        palette.setColor(group, QPalette::ToolTipBase, field);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::NoRole, window);
    }
    // Disabled: muted text, a quiet selection.
    const QColor muted = textTertiary().resolved(0.7);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, muted);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, raised);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, textSecondary().resolved());
    return palette;
}

} // namespace ApplicationTheme

#include "kit/ApplicationTheme.h"

#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "platform/Appearance.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

#include <optional>

namespace {

bool themeInstalled = false;

// Scroll bars: a slim rounded handle on no track, as over the shelf.
constexpr int kScrollBarExtent = 10;
constexpr int kScrollHandleInset = 2;
constexpr int kScrollHandleMinimum = 24;
constexpr qreal kScrollHandleRadius = 3;
// Text fields: rounded and outlined, the outline gold while typing.
constexpr qreal kFieldRadius = 6;
constexpr int kFieldTextInset = 4;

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

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_ScrollBarExtent:
            return kScrollBarExtent;
        case PM_ScrollBarSliderMin:
            return kScrollHandleMinimum;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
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
            const bool typing = option->state & State_HasFocus;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(option->palette.color(typing ? QPalette::Highlight : QPalette::Mid), 1));
            painter->setBrush(option->palette.brush(QPalette::Base));
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), kFieldRadius, kFieldRadius);
            painter->restore();
            return;
        }
        if (element == PE_FrameLineEdit)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        const QRect rect = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_LineEditContents)
            return rect.adjusted(kFieldTextInset, 0, -kFieldTextInset, 0);
        return rect;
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

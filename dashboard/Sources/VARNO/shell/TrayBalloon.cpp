#include "shell/TrayBalloon.h"

#include "kit/ButtonStyles.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The corners of the balloon, as round as the theme's tooltips.
constexpr qreal kCornerRadius = 6;
constexpr int kPadding = 10;
// Between the tray icon and the balloon.
constexpr int kGap = 4;

} // namespace

TrayBalloon::TrayBalloon(const QString &title, const QString &body, QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_title(new QLabel(title, this))
    , m_body(new QLabel(body, this))
    , m_close(new StyledButton(ButtonStyle(), this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAccessibleName(title);
    setAccessibleDescription(body);

    // Text as written: a name from the library is never read as markup.
    for (QLabel *label : {m_title, m_body}) {
        label->setTextFormat(Qt::PlainText);
        label->setForegroundRole(QPalette::ToolTipText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    m_title->setFont(VarnoFont::ui(13, QFont::DemiBold));
    m_body->setFont(VarnoFont::ui(12));
    m_body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_body->setVisible(!body.isEmpty());
    // On one line up to the widest the body runs, wrapped beyond it.
    if (m_body->sizeHint().width() > kBodyWidth) {
        m_body->setWordWrap(true);
        m_body->setFixedWidth(kBodyWidth);
    }

    // The close mark, in the plain style (no chrome) and the text's colour,
    // as large as the title.
    ButtonStyle plain;
    plain.text = VarnoColor::textPrimary();
    m_close->setButtonStyle(plain);
    m_close->setFont(VarnoFont::ui(13));
    m_close->setSymbol(QStringLiteral("xmark"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QAbstractButton::clicked, this, &QWidget::close);

    auto *layout = new QGridLayout(this);
    // The close mark's ink reaches its button's edge: the texts and the
    // mark keep one padding from the balloon's sides.
    layout->setContentsMargins(kPadding, kPadding - 2, kPadding, kPadding);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(4);
    layout->addWidget(m_title, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_close, 0, 1, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(m_body, 1, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TrayBalloon::title() const
{
    return m_title->text();
}

QString TrayBalloon::body() const
{
    return m_body->text();
}

QAbstractButton *TrayBalloon::closeButton() const
{
    return m_close;
}

void TrayBalloon::showBeside(const QRect &anchor, int timeoutMs)
{
    adjustSize();
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen
        ? screen->availableGeometry().adjusted(kScreenMargin, kScreenMargin, -kScreenMargin, -kScreenMargin)
        : QRect(QPoint(0, 0), size());
    const bool iconAtTop = anchor.center().y() < available.center().y();
    int x = anchor.center().x() - width() / 2;
    int y = iconAtTop ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - height()));
    move(x, y);
    if (timeoutMs > 0)
        m_timeout.start(timeoutMs, this);
    show();
}

void TrayBalloon::paintEvent(QPaintEvent *)
{
    // The face of the app's tooltips: the theme's tooltip fill and edge.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelTipLabel, &option, &painter, this);
}

void TrayBalloon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rounded as the tooltips are: a window without a compositor cannot
    // draw see-through corners, so they are cut.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TrayBalloon::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    close();
}

void TrayBalloon::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timeout.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_timeout.stop();
    // A balloon the person is reading stays until the pointer leaves it.
    if (underMouse()) {
        m_timeout.start(1000, this);
        return;
    }
    close();
}

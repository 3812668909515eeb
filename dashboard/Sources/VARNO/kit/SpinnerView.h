#pragma once

#include "kit/ColorPair.h"

#include <QWidget>

#include <optional>

class QPainter;
class QRectF;
class QVariantAnimation;

// The turning every spinner shares: an angle that goes round from 0 to 360
// degrees once a second, over and over, repainting its widget at each step.
// It turns only while Reduce Motion is off, and stands still otherwise.
class SpinnerTurn : public QObject {
    Q_OBJECT

public:
    explicit SpinnerTurn(QWidget *target);
    qreal angle() const { return m_angle; }
    bool isTurning() const;
    // Starts the turning (unless Reduce Motion is on) or stops it.
    void setTurning(bool turning);

private:
    qreal m_angle = 0;
    QVariantAnimation *m_animation;
};

// The small indeterminate progress indicator (a running update, a scan, a
// check under way): an arc that turns once a second while shown, and stands
// still under Reduce Motion. Its accessible name is "In progress". By default
// it is drawn in the secondary text colour on a faint ring; a tint (a label's
// colour, say) replaces both.
class SpinnerView : public QWidget {
    Q_OBJECT

public:
    explicit SpinnerView(int side, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool isTurning() const;
    void setTint(std::optional<ColorPair> tint);
    std::optional<ColorPair> tint() const { return m_tint; }
    // Draws the indicator into `box` with its arc at `angle` degrees
    // (clockwise from twelve o'clock), for views that paint it among their
    // own content (an update row's state, the Diagnostics buttons).
    static void paint(QPainter &painter, const QRectF &box, qreal angle,
                      const std::optional<ColorPair> &tint = std::nullopt);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    std::optional<ColorPair> m_tint;
    SpinnerTurn *m_turn;
};

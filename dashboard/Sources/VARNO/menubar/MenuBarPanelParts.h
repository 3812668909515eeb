#pragma once

#include "kit/ColorPair.h"

#include <QLabel>
#include <QWidget>

// Small views of the menu-bar panel.

// The colour of a statistic's value.
enum class StatTone {
    primary,   // textPrimary
    secondary, // textSecondary
    alert,     // dangerText
};

ColorPair statToneColor(StatTone tone);

// One statistic: a large value over a small upper-case label, centred, taking
// all the width it is offered.
class PanelStatCell : public QWidget {
    Q_OBJECT

public:
    PanelStatCell(const QString &label, QWidget *parent = nullptr);

    void setValue(const QString &value, StatTone tone);
    QString value() const;
    StatTone tone() const { return m_tone; }
    QLabel *valueLabel() const { return m_value; }
    QLabel *captionLabel() const { return m_caption; }

private:
    void applyTone();

    QLabel *m_value;
    QLabel *m_caption;
    StatTone m_tone = StatTone::primary;
};

// A thin determinate bar filled in gold from the left.
class PanelProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit PanelProgressBar(QWidget *parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return m_fraction; }

    QSize sizeHint() const override { return QSize(120, 6); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
};

// A one-pixel rule in the border colour: horizontal (full width) or
// vertical (of a given height).
class PanelDivider : public QWidget {
    Q_OBJECT

public:
    explicit PanelDivider(Qt::Orientation orientation, int length = 0, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

#include "records/EngineDate.h"

#include <QRegularExpression>

namespace EngineDate {

std::optional<QDateTime> parse(const QString &text)
{
    // Qt's own ISO reading also takes text without a zone or without
    // seconds, so the shape is checked here.
    static const QRegularExpression shape(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|([+-])(\d{2}):?(\d{2}))$)"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // ".5" is half a second: three digits, padded on the right.
    const int msecs = match.hasCaptured(7) ? match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt() : 0;
    int offsetSeconds = 0;
    if (match.captured(8) != QLatin1String("Z")) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.captured(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    const QDateTime moment(date, time.addMSecs(msecs), Qt::OffsetFromUTC, offsetSeconds);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}

} // namespace EngineDate

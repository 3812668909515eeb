#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// How the engine writes a moment (the last scan, an update's history, a
// backup): an internet date-time, that is the date, "T", the time with
// seconds, an optional fraction of a second, then "Z" or a numeric zone with
// or without its colon ("+01:00", "+0100").
namespace EngineDate {

// The moment, in UTC, to the millisecond (a longer fraction is cut there).
// Nothing for any other text: a blank in place of the "T", no zone, no
// seconds, an impossible date, time or zone.
std::optional<QDateTime> parse(const QString &text);

} // namespace EngineDate

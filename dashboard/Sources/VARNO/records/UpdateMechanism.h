#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <optional>

// The one way the app tells a record's update mechanism apart. The engine
// names the mechanisms in lower case ("cask", "mas", "sparkle",
// "sparkle_internal", "vendor_self_update", "direct_download", "unknown");
// a record that spells one with capitals ("Cask", "SPARKLE_INTERNAL") names
// the same mechanism, so every view (the sidebar's rows, the card's badge,
// the display names, the update run's rows, the first run's counts) and
// every rule that acts on a mechanism compares it through is().
namespace UpdateMechanism {

// Whether `mechanism` is `name` (one of the engine's lower-case names), its
// text compared as it lowers; an absent mechanism is the empty text.
bool is(QStringView mechanism, QLatin1StringView name);
bool is(const std::optional<QString> &mechanism, QLatin1StringView name);

// No known mechanism: absent, empty or "unknown".
bool isUnknown(const std::optional<QString> &mechanism);

} // namespace UpdateMechanism

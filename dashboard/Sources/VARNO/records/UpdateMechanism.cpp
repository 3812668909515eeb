#include "records/UpdateMechanism.h"

#include <algorithm>

namespace UpdateMechanism {

bool is(QStringView mechanism, QLatin1StringView name)
{
    // Counting and filtering ask this of every record: plain ASCII, the usual
    // case, is compared letter by letter without a lower-case copy; other
    // text as it lowers (the Kelvin sign lowers to "k", a dotted capital I
    // to two characters).
    const bool ascii = std::all_of(mechanism.cbegin(), mechanism.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii)
        return mechanism.toString().toLower() == name;
    if (mechanism.size() != name.size())
        return false;
    for (qsizetype i = 0; i < mechanism.size(); ++i) {
        const char16_t c = mechanism.at(i).unicode();
        const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        if (lower != char16_t(uchar(name.at(i).toLatin1())))
            return false;
    }
    return true;
}

bool is(const std::optional<QString> &mechanism, QLatin1StringView name)
{
    return is(mechanism ? QStringView(*mechanism) : QStringView(), name);
}

bool isUnknown(const std::optional<QString> &mechanism)
{
    return !mechanism || mechanism->isEmpty() || is(QStringView(*mechanism), QLatin1StringView("unknown"));
}

} // namespace UpdateMechanism

#include "lists/pass_report.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

std::optional<PassItem> passItemNamed(QStringView name)
{
    for (const PassItem item : kAllPassItems) {
        if (name == passItemName(item))
            return item;
    }
    return std::nullopt;
}

} // namespace

bool PassReport::checked() const
{
    return std::any_of(
        states.begin(), states.end(), [](PassState state) { return state != PassState::Unknown; });
}

QString passItemName(PassItem item)
{
    switch (item) {
    case PassItem::Query:
        return u"query"_s;
    case PassItem::Body:
        return u"body"_s;
    case PassItem::Cookie:
        return u"cookie"_s;
    case PassItem::Referer:
        return u"referer"_s;
    case PassItem::UserAgent:
        return u"user_agent"_s;
    }
    return {};
}

QString passItemNames(const PassReport &report, PassState state)
{
    QStringList names;
    for (const PassItem item : kAllPassItems) {
        if (report.state(item) == state)
            names.append(passItemName(item));
    }
    return names.join(u',');
}

bool setPassItems(QStringView names, PassState state, PassReport &report)
{
    if (names.isEmpty())
        return true;
    std::vector<PassItem> items;
    for (const QStringView name : names.split(u',')) {
        const std::optional<PassItem> item = passItemNamed(name.trimmed());
        if (!item)
            return false;
        items.push_back(*item);
    }
    for (const PassItem item : items)
        report.set(item, state);
    return true;
}

} // namespace korvel

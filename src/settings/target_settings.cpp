#include "settings/target_settings.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

const QString kGroup = u"TARGETS"_s;

} // namespace

std::vector<SiteTarget> readTargets(QSettings &settings, int *skipped)
{
    std::vector<SiteTarget> targets;
    int left = 0;
    settings.beginGroup(kGroup);
    for (const QString &name : settings.childKeys()) {
        const QVariant value = settings.value(name);
        // An INI line written by hand without quotes reads as a list split at its commas.
        const QString body = value.typeId() == QMetaType::QStringList
            ? value.toStringList().join(u',')
            : value.toString();
        TargetParse parse = parseTargetLine(name + u'=' + body);
        // A key with '=' in it would name another target than its own; a run has one speed page.
        if (parse.target && parse.target->name == name && targets.size() < size_t(kMaxTargets)
            && !(parse.target->speed && !speedPageUrl(targets).isEmpty()))
            targets.push_back(std::move(*parse.target));
        else
            ++left;
    }
    settings.endGroup();
    if (skipped)
        *skipped = left;
    return targets;
}

void writeTargets(QSettings &settings, const std::vector<SiteTarget> &targets)
{
    settings.remove(kGroup);
    settings.beginGroup(kGroup);
    for (const SiteTarget &target : targets)
        settings.setValue(target.name, targetLineBody(target));
    settings.endGroup();
    settings.sync();
}

} // namespace korvel

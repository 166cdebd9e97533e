#pragma once

#include "engine/site_target.h"

#include <vector>

class QSettings;

namespace korvel {

// The [TARGETS] group: one key per target, its name, with targetLineBody() as the value, in the
// order of the names; the one marked ",speed" is the window's speed page. Unusable entries are
// left out and counted in `skipped`; past kMaxTargets the rest are too, and so is a second
// speed page.
std::vector<SiteTarget> readTargets(QSettings &settings, int *skipped = nullptr);
// Replaces the whole group.
void writeTargets(QSettings &settings, const std::vector<SiteTarget> &targets);

} // namespace korvel

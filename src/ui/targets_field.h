#pragma once

#include "engine/site_target.h"

#include <QPlainTextEdit>
#include <QString>

#include <optional>
#include <vector>

class QSettings;

namespace korvel {

// The settings' target sites, one a line as korvel-cli's --target takes them:
// NAME=URL[,match=TEXT][,regex=RE]…
class TargetsField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TargetsField(QWidget *parent = nullptr);

    void showTargets(const std::vector<SiteTarget> &targets);
    // The targets of the lines, blank lines skipped; nothing, with the first problem said in
    // `problem` and its line selected, when one is not usable.
    std::optional<std::vector<SiteTarget>> targets(QString &problem);

private:
    void selectLine(int line);
};

} // namespace korvel

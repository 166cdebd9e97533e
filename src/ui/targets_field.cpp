#include "ui/targets_field.h"

#include <QTextBlock>
#include <QTextCursor>

namespace korvel {

namespace {

QString problemText(TargetError error)
{
    switch (error) {
    case TargetError::None:
        return {};
    case TargetError::BadName:
        return TargetsField::tr("名称只能由字母、数字、“.”、“_”和“-”组成，最多 %1 个字符")
            .arg(kMaxNameLength);
    case TargetError::BadUrl:
        return TargetsField::tr("网址必须是 http 或 https 网址");
    case TargetError::UnknownKey:
        return TargetsField::tr("只能使用 match、regex、status、method、body、header 和 speed");
    case TargetError::BadStatus:
        return TargetsField::tr("status 必须是 100 到 599 之间的状态码，或写作“低-高”");
    case TargetError::BadPattern:
        return TargetsField::tr("正则表达式无效");
    case TargetError::PatternTooLong:
        return TargetsField::tr("正则表达式超过 %1 个字符").arg(kMaxPatternLength);
    case TargetError::BadMethod:
        return TargetsField::tr("method 只能是 GET 或 POST");
    case TargetError::BodyWithoutPost:
        return TargetsField::tr("body 需要 method=POST");
    case TargetError::BadHeader:
        return TargetsField::tr("header 必须写作“名称: 值”");
    case TargetError::DuplicateName:
        return TargetsField::tr("名称重复");
    case TargetError::TooMany:
        return TargetsField::tr("最多 %1 个目标网站").arg(kMaxTargets);
    case TargetError::SecondSpeedPage:
        return TargetsField::tr("只能有一个测速网页");
    case TargetError::BadFile:
        break;
    }
    return TargetsField::tr("无法使用");
}

} // namespace

TargetsField::TargetsField(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("targets"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setPlaceholderText(tr("每行一个：名称=网址[,match=文字][,regex=正则表达式]"));
    setFixedHeight(fontMetrics().lineSpacing() * 4 + 12);
}

void TargetsField::showTargets(const std::vector<SiteTarget> &targets)
{
    QStringList lines;
    for (const SiteTarget &target : targets)
        lines << target.name + u'=' + targetLineBody(target);
    setPlainText(lines.join(u'\n'));
}

std::optional<std::vector<SiteTarget>> TargetsField::targets(QString &problem)
{
    std::vector<SiteTarget> targets;
    std::vector<int> lineOf;
    const QStringList lines = toPlainText().split(u'\n');
    for (int line = 0; line < lines.size(); ++line) {
        const QString text = lines[line].trimmed();
        if (text.isEmpty())
            continue;
        TargetParse parse = parseTargetLine(text);
        if (!parse.target) {
            problem = tr("目标网站第 %1 行：%2").arg(line + 1).arg(problemText(parse.error));
            selectLine(line);
            return std::nullopt;
        }
        targets.push_back(std::move(*parse.target));
        lineOf.push_back(line);
    }
    QString where;
    if (const TargetError error = checkTargetList(targets, where); error != TargetError::None) {
        const auto at = std::find_if(targets.rbegin(), targets.rend(),
            [&where](const SiteTarget &target) { return target.name == where; });
        const int line = lineOf[size_t(std::distance(at, targets.rend()) - 1)];
        problem = tr("目标网站第 %1 行：%2").arg(line + 1).arg(problemText(error));
        selectLine(line);
        return std::nullopt;
    }
    return targets;
}

void TargetsField::selectLine(int line)
{
    QTextCursor cursor(document()->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

} // namespace korvel

#include "engine/site_target.h"

#include "engine/check_steps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <set>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 599;
constexpr qsizetype kMaxHeaderLength = 8 * 1024;

enum class Key : quint8 { Match, Regex, Status, Method, Body, Header, Speed };
constexpr std::array<std::pair<Key, const char *>, 6> kKeys { { { Key::Match, ",match=" },
    { Key::Regex, ",regex=" }, { Key::Status, ",status=" }, { Key::Method, ",method=" },
    { Key::Body, ",body=" }, { Key::Header, ",header=" } } };
// A mark without a value: it counts only where the line ends or a comma follows.
constexpr QLatin1StringView kSpeedMark { ",speed" };

bool isNameCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'.' || c == u'_' || c == u'-';
}

bool isValidName(QStringView name)
{
    return !name.isEmpty() && name.size() <= kMaxNameLength
        && std::all_of(name.begin(), name.end(), isNameCharacter);
}

std::optional<int> statusNumber(QStringView text)
{
    bool ok = false;
    const int status = text.toInt(&ok);
    if (!ok || status < kLowestStatus || status > kHighestStatus)
        return std::nullopt;
    return status;
}

std::optional<StatusRange> statusRangeFrom(QStringView text)
{
    const qsizetype dash = text.indexOf(u'-');
    const std::optional<int> low = statusNumber(dash < 0 ? text : text.left(dash));
    const std::optional<int> high = dash < 0 ? low : statusNumber(text.mid(dash + 1));
    if (!low || !high || *low > *high)
        return std::nullopt;
    return StatusRange { *low, *high };
}

QString statusRangeText(StatusRange range)
{
    return range.low == range.high ? QString::number(range.low)
                                   : u"%1-%2"_s.arg(range.low).arg(range.high);
}

bool isValidHeader(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.size() > kMaxHeaderLength || line.contains('\r') || line.contains('\n'))
        return false;
    return std::all_of(line.begin(), line.begin() + colon, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_';
    });
}

// The target's fields checked as a whole, once every key is in.
TargetError checkTarget(const SiteTarget &target)
{
    if (!isValidName(target.name))
        return TargetError::BadName;
    if (!judgeUrlFor(target.url))
        return TargetError::BadUrl;
    if (target.pattern.size() > kMaxPatternLength)
        return TargetError::PatternTooLong;
    if (!target.pattern.isEmpty() && !QRegularExpression(target.pattern).isValid())
        return TargetError::BadPattern;
    if (!target.body.isEmpty() && target.method != TargetMethod::Post)
        return TargetError::BodyWithoutPost;
    if (!std::all_of(target.headers.begin(), target.headers.end(), isValidHeader))
        return TargetError::BadHeader;
    return TargetError::None;
}

TargetParse checked(SiteTarget target)
{
    const TargetError error = checkTarget(target);
    if (error != TargetError::None)
        return { std::nullopt, error };
    return { std::move(target), TargetError::None };
}

TargetError applyKey(SiteTarget &target, Key key, QStringView value)
{
    switch (key) {
    case Key::Match:
        target.text = value.toString();
        return TargetError::None;
    case Key::Regex:
        target.pattern = value.toString();
        return TargetError::None;
    case Key::Status: {
        const std::optional<StatusRange> range = statusRangeFrom(value);
        if (!range)
            return TargetError::BadStatus;
        target.status = *range;
        return TargetError::None;
    }
    case Key::Method:
        if (value.compare(u"GET"_s, Qt::CaseInsensitive) == 0)
            target.method = TargetMethod::Get;
        else if (value.compare(u"POST"_s, Qt::CaseInsensitive) == 0)
            target.method = TargetMethod::Post;
        else
            return TargetError::BadMethod;
        return TargetError::None;
    case Key::Body:
        target.body = value.toUtf8();
        return TargetError::None;
    case Key::Header:
        target.headers.append(value.toUtf8());
        return TargetError::None;
    case Key::Speed:
        // Text between the mark and the next key belongs to no key.
        target.speed = true;
        return value.isEmpty() ? TargetError::None : TargetError::UnknownKey;
    }
    return TargetError::UnknownKey;
}

// Where the next known ",KEY=" starts at or after `from`, and which key it is.
std::pair<qsizetype, Key> nextKey(QStringView text, qsizetype from)
{
    std::pair<qsizetype, Key> next { -1, Key::Match };
    for (const auto &[key, marker] : kKeys) {
        const qsizetype at = text.indexOf(QLatin1StringView(marker), from);
        if (at >= 0 && (next.first < 0 || at < next.first))
            next = { at, key };
    }
    for (qsizetype at = text.indexOf(kSpeedMark, from);
         at >= 0 && (next.first < 0 || at < next.first); at = text.indexOf(kSpeedMark, at + 1)) {
        const qsizetype end = at + kSpeedMark.size();
        if (end == text.size() || text[end] == u',') {
            next = { at, Key::Speed };
            break;
        }
    }
    return next;
}

qsizetype valueStart(QStringView text, qsizetype at, Key key)
{
    return key == Key::Speed ? at + kSpeedMark.size() : text.indexOf(u'=', at) + 1;
}

// A comma followed by a word and '=' that names no key.
bool hasUnknownKey(QStringView url)
{
    const qsizetype comma = url.indexOf(u',');
    if (comma < 0)
        return false;
    const qsizetype equals = url.indexOf(u'=', comma);
    return equals > comma + 1
        && std::all_of(url.begin() + comma + 1, url.begin() + equals,
            [](QChar c) { return c >= u'a' && c <= u'z'; });
}

TargetParse parseBody(QString name, QStringView text)
{
    SiteTarget target;
    target.name = std::move(name);
    auto [at, key] = nextKey(text, 0);
    target.url = (at < 0 ? text : text.left(at)).toString();
    if (hasUnknownKey(target.url))
        return { std::nullopt, TargetError::UnknownKey };
    while (at >= 0) {
        const qsizetype start = valueStart(text, at, key);
        const auto [next, nextKind] = nextKey(text, start);
        const QStringView value = next < 0 ? text.mid(start) : text.mid(start, next - start);
        if (const TargetError error = applyKey(target, key, value); error != TargetError::None)
            return { std::nullopt, error };
        at = next;
        key = nextKind;
    }
    return checked(std::move(target));
}

QString jsonText(const QJsonObject &object, const QString &key, bool &ok)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    ok = ok && value.isString();
    return value.toString();
}

std::optional<StatusRange> jsonStatus(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return StatusRange {};
    if (value.isDouble())
        return statusRangeFrom(QString::number(value.toDouble()));
    if (value.isString())
        return statusRangeFrom(value.toString());
    return std::nullopt;
}

TargetParse targetFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return { std::nullopt, TargetError::BadFile };
    const QJsonObject object = value.toObject();
    bool ok = true;
    SiteTarget target;
    target.name = jsonText(object, u"name"_s, ok);
    target.url = jsonText(object, u"url"_s, ok);
    target.text = jsonText(object, u"match"_s, ok);
    target.pattern = jsonText(object, u"regex"_s, ok);
    target.body = jsonText(object, u"body"_s, ok).toUtf8();
    const QString method = jsonText(object, u"method"_s, ok);
    const QJsonValue speed = object.value(u"speed"_s);
    ok = ok && (speed.isUndefined() || speed.isNull() || speed.isBool());
    target.speed = speed.toBool();
    if (!ok)
        return { std::nullopt, TargetError::BadFile };
    if (!method.isEmpty() && applyKey(target, Key::Method, method) != TargetError::None)
        return { std::nullopt, TargetError::BadMethod };
    const std::optional<StatusRange> status = jsonStatus(object.value(u"status"_s));
    if (!status)
        return { std::nullopt, TargetError::BadStatus };
    target.status = *status;
    const QJsonValue headers = object.value(u"headers"_s);
    if (!headers.isUndefined() && !headers.isObject())
        return { std::nullopt, TargetError::BadHeader };
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
        if (!it.value().isString())
            return { std::nullopt, TargetError::BadHeader };
        target.headers.append((it.key() + u": "_s + it.value().toString()).toUtf8());
    }
    return checked(std::move(target));
}

} // namespace

TargetParse parseTargetLine(QStringView text)
{
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0 || !isValidName(text.left(equals)))
        return { std::nullopt, TargetError::BadName };
    return parseBody(text.left(equals).toString(), text.mid(equals + 1));
}

QString targetLineBody(const SiteTarget &target)
{
    QString text = target.url;
    if (!target.text.isEmpty())
        text += u",match="_s + target.text;
    if (!target.pattern.isEmpty())
        text += u",regex="_s + target.pattern;
    if (target.status != StatusRange {})
        text += u",status="_s + statusRangeText(target.status);
    if (target.method == TargetMethod::Post)
        text += u",method=POST"_s;
    if (!target.body.isEmpty())
        text += u",body="_s + QString::fromUtf8(target.body);
    for (const QByteArray &header : target.headers)
        text += u",header="_s + QString::fromUtf8(header);
    if (target.speed)
        text += kSpeedMark;
    return text;
}

TargetError checkTargetList(const std::vector<SiteTarget> &targets, QString &where)
{
    std::set<QString> names;
    for (const SiteTarget &target : targets) {
        if (!names.insert(target.name).second) {
            where = target.name;
            return TargetError::DuplicateName;
        }
    }
    if (targets.size() > size_t(kMaxTargets)) {
        where = targets[kMaxTargets].name;
        return TargetError::TooMany;
    }
    const auto isSpeedPage = [](const SiteTarget &target) { return target.speed; };
    const auto first = std::find_if(targets.begin(), targets.end(), isSpeedPage);
    if (first != targets.end()) {
        const auto second = std::find_if(first + 1, targets.end(), isSpeedPage);
        if (second != targets.end()) {
            where = second->name;
            return TargetError::SecondSpeedPage;
        }
    }
    return TargetError::None;
}

QString speedPageUrl(const std::vector<SiteTarget> &targets)
{
    const auto page = std::find_if(
        targets.begin(), targets.end(), [](const SiteTarget &target) { return target.speed; });
    return page == targets.end() ? QString() : page->url;
}

TargetsParse parseTargetsFile(const QByteArray &json)
{
    TargetsParse parse;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QJsonArray list;
    if (document.isArray())
        list = document.array();
    else if (document.isObject() && document.object().value(u"targets"_s).isArray())
        list = document.object().value(u"targets"_s).toArray();
    else {
        parse.error = TargetError::BadFile;
        return parse;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        TargetParse one = targetFromJson(list.at(i));
        if (!one.target) {
            const QString name = list.at(i).toObject().value(u"name"_s).toString();
            parse.error = one.error;
            parse.where = name.isEmpty() ? QString::number(i + 1) : name;
            parse.targets.clear();
            return parse;
        }
        parse.targets.push_back(std::move(*one.target));
    }
    parse.error = checkTargetList(parse.targets, parse.where);
    if (parse.error != TargetError::None)
        parse.targets.clear();
    return parse;
}

TargetMatcher::TargetMatcher(const SiteTarget &target)
    : m_status(target.status), m_text(target.text.toUtf8())
{
    if (!target.pattern.isEmpty()) {
        m_pattern.emplace(target.pattern);
        m_pattern->optimize();
    }
}

bool TargetMatcher::bodyFits(QByteArrayView body) const
{
    const QByteArrayView start = body.first(std::min(body.size(), kMaxTargetBody));
    if (!m_text.isEmpty() && !start.contains(m_text))
        return false;
    return !m_pattern || m_pattern->match(QString::fromUtf8(start)).hasMatch();
}

} // namespace korvel

#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace korvel {

// The statuses a target's answer may have, both ends included.
struct StatusRange {
    int low = 200;
    int high = 299;

    bool contains(int status) const { return status >= low && status <= high; }
    friend bool operator==(const StatusRange &, const StatusRange &) = default;
};

enum class TargetMethod : quint8 { Get, Post };

// A site a proxy is asked for beside the test page, and what its answer must show to count as
// reached.
struct SiteTarget {
    // Letters, digits, '.', '_' and '-', at most kMaxNameLength: it names a column, a JSON key
    // and a settings key.
    QString name;
    // An http or https URL.
    QString url;
    StatusRange status;
    // Text the page must hold (compared as UTF-8 bytes); empty: none.
    QString text;
    // A pattern the page must match; empty: none.
    QString pattern;
    TargetMethod method = TargetMethod::Get;
    // Sent with POST.
    QByteArray body;
    // "Name: value" lines sent with the request.
    QList<QByteArray> headers;
    // The run also measures each working proxy's speed by this page.
    bool speed = false;

    friend bool operator==(const SiteTarget &, const SiteTarget &) = default;
};

inline constexpr qsizetype kMaxNameLength = 32;
inline constexpr qsizetype kMaxPatternLength = 1024;
inline constexpr int kMaxTargets = 16;
// The start of a page that the match looks at; the rest is not read.
inline constexpr qsizetype kMaxTargetBody = 64 * 1024;

// Why a target, a list of them or a targets file is not usable.
enum class TargetError : quint8 {
    None,
    BadName,
    // Not an http or https URL with a host.
    BadUrl,
    // A key other than match, regex, status, method, body and header.
    UnknownKey,
    BadStatus,
    BadPattern,
    PatternTooLong,
    BadMethod,
    // A body without POST.
    BodyWithoutPost,
    BadHeader,
    DuplicateName,
    TooMany,
    // A second target marked as the speed page, or one beside a speed URL of the run's own.
    SecondSpeedPage,
    // The targets file is not a JSON list of target objects.
    BadFile,
};

struct TargetParse {
    std::optional<SiteTarget> target;
    TargetError error = TargetError::None;
};

// NAME=URL[,match=TEXT][,regex=RE][,status=LOW-HIGH][,method=POST][,body=B][,header=N: V]...
// [,speed]. A value runs up to the next ",KEY=" of a known key (or a ",speed" that ends the line
// or is followed by a comma), so a pattern or a text may hold commas.
TargetParse parseTargetLine(QStringView text);
// The URL and keys of a target without its "NAME=", as the settings keep it.
QString targetLineBody(const SiteTarget &target);

struct TargetsParse {
    std::vector<SiteTarget> targets;
    TargetError error = TargetError::None;
    // The name (or the position, from 1) of the target that is not usable.
    QString where;
};

// A JSON list of {"name", "url", "match", "regex", "status", "method", "body", "headers",
// "speed"}, or an object with such a list under "targets". "status" is a number or "LOW-HIGH";
// "headers" an object of names and values; "speed" true or false.
TargetsParse parseTargetsFile(const QByteArray &json);
// The names are unique, there are at most kMaxTargets and at most one is the speed page.
TargetError checkTargetList(const std::vector<SiteTarget> &targets, QString &where);

// The URL of the target marked as the speed page; empty: none is.
QString speedPageUrl(const std::vector<SiteTarget> &targets);

// A target made ready for matching many answers: its pattern compiled once.
class TargetMatcher {
public:
    explicit TargetMatcher(const SiteTarget &target);

    bool statusFits(int status) const { return m_status.contains(status); }
    // The page's start holds the text and matches the pattern. A pattern whose match runs past
    // the regular expression library's step limit does not match.
    bool bodyFits(QByteArrayView body) const;

private:
    StatusRange m_status;
    QByteArray m_text;
    std::optional<QRegularExpression> m_pattern;
};

} // namespace korvel

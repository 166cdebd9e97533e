#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {

// The test page's URL when the probes can ask for it: an http URL with no login and no fragment,
// whose host and port isValidServerName() accepts. Its encoded form is what libcurl is given, so
// no space or line break reaches a request line.
std::optional<QUrl> testPageUrlOf(const QString &testUrl);

// The judge's URL when a check can ask it: an http or https URL with no login and no fragment,
// whose host and port isValidServerName() accepts.
std::optional<QUrl> judgeUrlOf(const QString &judgeUrl);

} // namespace korvel

#include "cli/message_language.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace korvel::cli {

namespace {

// The contexts of messages that reach korvel-cli's standard error; the others hold file
// contents or the window's own texts.
constexpr const char *kMessageContexts[]
    = { "korvel::CheckRun", "ListFetch", "LocationDatabase", "PoolFile" };

bool isMessageContext(const char *context)
{
    return context
        && std::any_of(std::begin(kMessageContexts), std::end(kMessageContexts),
            [context](const char *known) { return std::strcmp(context, known) == 0; });
}

} // namespace

bool MessageLanguage::load()
{
    return QTranslator::load(QStringLiteral(":/korvel/translations/korvel_en.qm"));
}

QString MessageLanguage::translate(
    const char *context, const char *sourceText, const char *disambiguation, int n) const
{
    if (!isMessageContext(context))
        return {};
    return QTranslator::translate(context, sourceText, disambiguation, n);
}

} // namespace korvel::cli

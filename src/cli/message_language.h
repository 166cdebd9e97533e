#pragma once

#include <QTranslator>

namespace korvel::cli {

// korvel-cli speaks English whatever the locale. The lower layers still word their run notices,
// download failures and pool and location database errors in the window's Chinese; this gives
// them the English interface's words. What korvel-cli writes into lists and tables (the column
// texts, "响应超时") is file content and stays as the formats define it.
class MessageLanguage : public QTranslator {
public:
    // False when the English words could not be loaded; the messages then stay as they are.
    bool load();
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
        int n) const override;
};

} // namespace korvel::cli

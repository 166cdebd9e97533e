#include "lists/list_row.h"

#include <QHash>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

const std::array<QLatin1StringView, kListFieldCount> kFieldNames {
    "address"_L1,
    "port"_L1,
    "country"_L1,
    "province"_L1,
    "city"_L1,
    "delay"_L1,
    "delay_ms"_L1,
    "response_ms"_L1,
    "status"_L1,
    "status_text"_L1,
    "protocols"_L1,
    "http_ms"_L1,
    "https_ms"_L1,
    "socks4_ms"_L1,
    "socks5_ms"_L1,
    "http_status"_L1,
    "isp"_L1,
    "anonymity"_L1,
    "exit_ip"_L1,
    "exit_country"_L1,
    "exit_province"_L1,
    "exit_city"_L1,
    "exit_isp"_L1,
    "scheme"_L1,
    "user"_L1,
    "password"_L1,
    "form"_L1,
    "bracketed"_L1,
    "tries"_L1,
    "passes"_L1,
    "passes_stripped"_L1,
    "passes_rewritten"_L1,
    "connect_ms"_L1,
    "first_byte_ms"_L1,
    "total_ms"_L1,
    "speed_bps"_L1,
    "targets"_L1,
};

// The names as QStrings that live as long as the program, for the table of written names.
const std::array<QString, kListFieldCount> kFieldStrings = [] {
    std::array<QString, kListFieldCount> strings;
    for (size_t i = 0; i < strings.size(); ++i)
        strings[i] = kFieldNames[i];
    return strings;
}();

constexpr std::array<LineForm, 4> kForms { LineForm::Plain, LineForm::Url, LineForm::LoginFirst,
    LineForm::LoginLast };
const std::array<QLatin1StringView, 4> kFormNames { "plain"_L1, "url"_L1, "login_first"_L1,
    "login_last"_L1 };

std::optional<LineForm> lineFormNamed(QStringView name)
{
    if (name.isEmpty())
        return LineForm::Plain;
    for (size_t i = 0; i < kForms.size(); ++i) {
        if (name == kFormNames[i])
            return kForms[i];
    }
    return std::nullopt;
}

// The status and delay the row's fields give, over what its six columns gave as an archive's.
bool applyStatus(const ListRow &row, CheckResult &result, QString &note)
{
    if (!row.status.isEmpty()) {
        const std::optional<CheckStatus> status = statusFromCode(row.status);
        if (!status)
            return false;
        result.status = *status;
        result.delayMs = row.delayMs;
        note.clear();
    } else if (row.delayMs) {
        result.status = CheckStatus::Answered;
        result.delayMs = row.delayMs;
        note.clear();
    }
    return true;
}

std::optional<ProxyDeclaration> declarationOf(ListRow &row, ListField &badField)
{
    ProxyDeclaration declared { {}, row.bracketed, row.scheme, {} };
    const std::optional<LineForm> form = lineFormNamed(row.form);
    if (!form) {
        badField = ListField::Form;
        return std::nullopt;
    }
    declared.form = *form;
    if (!declared.scheme.isEmpty() && declared.kind() == ProxyKind::Any) {
        badField = ListField::Scheme;
        return std::nullopt;
    }
    if (!row.user.isEmpty() || !row.password.isEmpty())
        declared.login = ProxyLogin { std::move(row.user), std::move(row.password) };
    return declared;
}

} // namespace

QLatin1StringView listFieldName(ListField field)
{
    return kFieldNames[size_t(field)];
}

std::optional<ListField> listFieldNamed(QStringView name)
{
    // JSON lines name every field on every line, as written: those are found at once.
    static const QHash<QStringView, ListField> written = [] {
        QHash<QStringView, ListField> fields;
        for (int i = 0; i < kListFieldCount; ++i)
            fields.insert(QStringView(kFieldStrings[size_t(i)]), ListField(i));
        return fields;
    }();
    if (const auto it = written.constFind(name); it != written.constEnd())
        return *it;
    for (int i = 0; i < kListFieldCount; ++i) {
        if (name.compare(kFieldNames[size_t(i)], Qt::CaseInsensitive) == 0)
            return ListField(i);
    }
    return std::nullopt;
}

ListField timeFieldOf(Protocol protocol)
{
    return ListField(int(ListField::HttpMs) + int(protocol));
}

IoResult badValue(qint64 line, const QString &name, bool number)
{
    return IoResult::failure(number ? IoError::BadNumber : IoError::BadValue, name).atLine(line);
}

IoResult badFieldValue(qint64 line, ListField field)
{
    const ListRow row;
    return badValue(line, listFieldName(field), numberField(row, field) != nullptr);
}

const QString *textField(const ListRow &row, ListField field)
{
    switch (field) {
    case ListField::Address:
    case ListField::Port:
    case ListField::Country:
    case ListField::Province:
    case ListField::City:
    case ListField::Delay:
        return &row.cells[size_t(field)];
    case ListField::Status:
        return &row.status;
    case ListField::StatusText:
        return &row.statusText;
    case ListField::Isp:
        return &row.isp;
    case ListField::Anonymity:
        return &row.anonymity;
    case ListField::ExitIp:
        return &row.exitIp;
    case ListField::ExitCountry:
        return &row.exitLocation.country;
    case ListField::ExitProvince:
        return &row.exitLocation.province;
    case ListField::ExitCity:
        return &row.exitLocation.city;
    case ListField::ExitIsp:
        return &row.exitLocation.isp;
    case ListField::Scheme:
        return &row.scheme;
    case ListField::User:
        return &row.user;
    case ListField::Password:
        return &row.password;
    case ListField::Form:
        return &row.form;
    case ListField::Passes:
        return &row.passes;
    case ListField::PassesStripped:
        return &row.passesStripped;
    case ListField::PassesRewritten:
        return &row.passesRewritten;
    case ListField::Targets:
        return &row.targets;
    default:
        return nullptr;
    }
}

QString *textField(ListRow &row, ListField field)
{
    return const_cast<QString *>(textField(std::as_const(row), field));
}

const std::optional<int> *numberField(const ListRow &row, ListField field)
{
    switch (field) {
    case ListField::DelayMs:
        return &row.delayMs;
    case ListField::ResponseMs:
        return &row.responseMs;
    case ListField::HttpStatus:
        return &row.httpStatus;
    case ListField::Tries:
        return &row.tries;
    case ListField::HttpMs:
    case ListField::HttpsMs:
    case ListField::Socks4Ms:
    case ListField::Socks5Ms:
        return &row.protocolMs[size_t(field) - size_t(ListField::HttpMs)];
    case ListField::ConnectMs:
        return &row.connectMs;
    case ListField::FirstByteMs:
        return &row.firstByteMs;
    case ListField::TotalMs:
        return &row.totalMs;
    case ListField::SpeedBps:
        return &row.speedBps;
    default:
        return nullptr;
    }
}

std::optional<int> *numberField(ListRow &row, ListField field)
{
    return const_cast<std::optional<int> *>(numberField(std::as_const(row), field));
}

QLatin1StringView lineFormName(LineForm form)
{
    return kFormNames[size_t(form)];
}

ListRow listRowOf(const ProxyRecord &record)
{
    const CheckResult &result = record.result();
    const ProxyDeclaration &declared = record.declaration();
    ListRow row;
    row.cells = cellTexts(record);
    row.delayMs = result.delayMs;
    row.responseMs = result.responseMs;
    row.status = statusCode(result.status);
    row.statusText = statusText(result);
    row.protocols = result.protocols;
    row.protocolMs = result.protocolMs;
    if (result.httpStatus != 0)
        row.httpStatus = result.httpStatus;
    row.isp = result.location.isp;
    row.anonymity = anonymityCode(result.anonymity);
    row.exitIp = result.exitIp;
    row.exitLocation = result.exitLocation;
    row.scheme = declared.scheme;
    if (declared.login) {
        row.user = declared.login->user;
        row.password = declared.login->password;
    }
    row.form = lineFormName(declared.form);
    row.bracketed = declared.bracketed;
    if (result.tries > 0)
        row.tries = result.tries;
    row.passes = passItemNames(result.passes, PassState::Unchanged);
    row.passesStripped = passItemNames(result.passes, PassState::Stripped);
    row.passesRewritten = passItemNames(result.passes, PassState::Rewritten);
    row.connectMs = result.connectMs;
    row.firstByteMs = result.firstByteMs;
    row.totalMs = result.totalMs;
    if (result.speedBps)
        row.speedBps = int(std::min<qint64>(*result.speedBps, kMaxListSpeed));
    if (!result.targets.empty())
        row.targets = QString::fromUtf8(targetsToJson(result.targets));
    return row;
}

std::optional<ProxyRecord> recordOf(ListRow &&row, ListField &badField)
{
    std::optional<ProxyDeclaration> declared = declarationOf(row, badField);
    if (!declared)
        return std::nullopt;
    const std::optional<Anonymity> anonymity = anonymityFromCode(row.anonymity);
    if (!anonymity) {
        badField = ListField::Anonymity;
        return std::nullopt;
    }
    ProxyRecord record = recordFromCells(std::move(row.cells));
    CheckResult result = record.result();
    QString note = record.delayNote();
    if (!applyStatus(row, result, note)) {
        badField = ListField::Status;
        return std::nullopt;
    }
    result.responseMs = row.responseMs;
    result.protocols = row.protocols;
    result.protocolMs = row.protocolMs;
    result.httpStatus = row.httpStatus.value_or(0);
    result.location.isp = std::move(row.isp);
    result.anonymity = *anonymity;
    result.exitIp = std::move(row.exitIp);
    result.exitLocation = std::move(row.exitLocation);
    result.tries = quint8(std::clamp(row.tries.value_or(0), 0, 255));
    for (const auto &[field, names, state] :
        { std::tuple { ListField::Passes, &row.passes, PassState::Unchanged },
            { ListField::PassesStripped, &row.passesStripped, PassState::Stripped },
            { ListField::PassesRewritten, &row.passesRewritten, PassState::Rewritten } }) {
        if (!setPassItems(*names, state, result.passes)) {
            badField = field;
            return std::nullopt;
        }
    }
    result.connectMs = row.connectMs;
    result.firstByteMs = row.firstByteMs;
    result.totalMs = row.totalMs;
    result.speedBps = row.speedBps;
    if (!row.targets.isEmpty()) {
        std::optional<TargetResults> targets = targetsFromJson(row.targets.toUtf8());
        if (!targets) {
            badField = ListField::Targets;
            return std::nullopt;
        }
        result.targets = std::move(*targets);
    }
    record.setResult(std::move(result), std::move(note));
    record.setDeclaration(std::move(*declared));
    return record;
}

} // namespace korvel

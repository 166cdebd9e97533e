#include "table/row_problem.h"

#include "location/host_name.h"
#include "table/proxy_table.h"
#include "table/text_list.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// The line a row read in the plain form came from: with no colon in it the whole line is the
// port.
QString plainLineOf(const ProxyRecord &record)
{
    return record.address.isEmpty() ? record.port : record.address + u':' + record.port;
}

struct Mend {
    QString line;
    bool noteTaken = false;
    bool colonPut = false;
};

// A '#' at the start or after a space begins a note; one inside a field does not.
qsizetype noteStart(const QString &line)
{
    for (qsizetype at = 0; at < line.size(); ++at) {
        if (line[at] == u'#' && (at == 0 || line[at - 1].isSpace()))
            return at;
    }
    return -1;
}

Mend mendOf(const QString &line)
{
    Mend mend;
    QString text = line.trimmed();
    if (const qsizetype note = noteStart(text); note > 0) {
        text = text.first(note).trimmed();
        mend.noteTaken = true;
    }
    const qsizetype colon = text.indexOf(u':');
    const QStringList words = text.simplified().split(u' ');
    if (colon < 0 && words.size() == 2) {
        text = words[0] + u':' + words[1];
        mend.colonPut = true;
    } else if (colon > 0 && !text.contains(u"://")) {
        text = text.first(colon).trimmed() + u':' + text.sliced(colon + 1).trimmed();
    }
    mend.line = text;
    return mend;
}

ProxyRecord recordOfText(const QString &line)
{
    return TextList::rowOfLine(line.toUtf8());
}

bool namesProxy(const ProxyRecord &record)
{
    return isValidProxyName(record.address, record.port);
}

// What keeps a row that no mend helps from naming a proxy.
RowProblem faultOf(const ProxyRecord &record)
{
    const QString address = record.address.trimmed();
    const QString port = record.port.trimmed();
    if (address.isEmpty())
        return isProxyPort(port) ? RowProblem::BadAddress : RowProblem::NoPort;
    if (!proxyHost(address))
        return RowProblem::BadAddress;
    return port.isEmpty() ? RowProblem::NoPort : RowProblem::BadPort;
}

RowProblem mendedProblem(const Mend &mend)
{
    if (mend.colonPut)
        return RowProblem::SpaceSeparated;
    return mend.noteTaken ? RowProblem::TrailingNote : RowProblem::Padded;
}

} // namespace

RowProblem rowProblemOf(const ProxyRecord &record)
{
    if (namesProxy(record))
        return RowProblem::None;
    if (!record.declaration().isPlain())
        return faultOf(record);
    const QString line = plainLineOf(record);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return RowProblem::Blank;
    if (trimmed.startsWith(u'#'))
        return RowProblem::Comment;
    const Mend mend = mendOf(line);
    const ProxyRecord mended = recordOfText(mend.line);
    if (namesProxy(mended))
        return mendedProblem(mend);
    return faultOf(mended);
}

std::optional<ProxyRecord> mendedRecord(const ProxyRecord &record)
{
    if (!isMendable(rowProblemOf(record)))
        return std::nullopt;
    ProxyRecord mended = recordOfText(mendOf(plainLineOf(record)).line);
    mended.id = record.id;
    return mended;
}

QString duplicateKeyOf(const ProxyRecord &record)
{
    const ProxyDeclaration &declared = record.declaration();
    const QString host = proxyHost(record.address).value_or(record.address).toLower();
    const QString port
        = isProxyPort(record.port) ? QString::number(record.port.toInt()) : record.port;
    QString key = QString::number(int(declared.kind()));
    // Each part led by its length, so that no two rows' parts run together alike.
    const auto add
        = [&key](const QString &part) { key += u' ' + QString::number(part.size()) + u':' + part; };
    add(host);
    add(port);
    if (declared.login) {
        add(declared.login->user);
        add(declared.login->password);
    }
    return key;
}

RowProblemCounts countRowProblems(const ProxyTable &table)
{
    RowProblemCounts counts;
    counts.rows = table.count();
    QSet<QString> seen;
    for (int row = 0; row < table.count(); ++row) {
        const ProxyRecord &record = *table.record(row);
        const RowProblem problem = rowProblemOf(record);
        ++counts.byProblem[size_t(problem)];
        if (problem != RowProblem::None)
            continue;
        QString key = duplicateKeyOf(record);
        if (seen.contains(key))
            ++counts.duplicates;
        else
            seen.insert(std::move(key));
    }
    return counts;
}

} // namespace korvel

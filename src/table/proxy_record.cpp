#include "table/proxy_record.h"

namespace korvel {

ProxyRecord::ProxyRecord(const ProxyRecord &other)
    : id(other.id), address(other.address), port(other.port),
      m_outcome(other.m_outcome ? std::make_unique<Outcome>(*other.m_outcome) : nullptr)
{
}

ProxyRecord &ProxyRecord::operator=(const ProxyRecord &other)
{
    if (this != &other)
        *this = ProxyRecord(other);
    return *this;
}

const CheckResult &ProxyRecord::result() const
{
    static const CheckResult unchecked;
    return m_outcome ? m_outcome->result : unchecked;
}

const QString &ProxyRecord::delayNote() const
{
    static const QString none;
    return m_outcome ? m_outcome->delayNote : none;
}

void ProxyRecord::setResult(CheckResult result, QString delayNote)
{
    if (result == CheckResult {} && delayNote.isEmpty()) {
        m_outcome.reset();
    } else if (m_outcome) {
        // A row checked again keeps its allocation: a tick rewrites many thousands of rows.
        m_outcome->result = std::move(result);
        m_outcome->delayNote = std::move(delayNote);
    } else {
        m_outcome = std::make_unique<Outcome>(Outcome { std::move(result), std::move(delayNote) });
    }
}

} // namespace korvel

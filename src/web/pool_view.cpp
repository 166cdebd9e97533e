/*
 * Turns a request's parameters into a checked ProxyQuery and answers it from one state of the pool
 * held in memory. readProxyQuery finds a reader function for each parameter, which writes its
 * field of the query or returns the message for the client. PoolView builds its indexes once, in
 * the constructor; after that its const methods only read them. select and random test filters
 * through the same passes, so a filter means the same in both. Entries are handed out as pointers
 * into the view's own state, so they last only as long as the view.
 */
#include "web/pool_view.h"

#include "lists/record_codes.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

// The separator keeps the two parts apart: without it, "a1" with port "80" and "a" with port "180"
// would both give "a180".
QString keyOf(const QString &address, const QString &port)
{
    return address + u'\x1f' + port;
}

// Empty for text that is no integer, for one too big for an int and for one outside low..high,
// both ends included; the callers word the error.
std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<ProxyQuery::Sort> sortNamed(QStringView name)
{
    using Sort = ProxyQuery::Sort;
    static const std::pair<QStringView, Sort> kSorts[]
        = { { u"best", Sort::Best }, { u"delay", Sort::Delay }, { u"uptime", Sort::Uptime },
              { u"address", Sort::Address }, { u"port", Sort::Port }, { u"country", Sort::Country },
              { u"last_checked", Sort::LastChecked }, { u"first_seen", Sort::FirstSeen },
              { u"checks", Sort::Checks } };
    for (const auto &[text, sort] : kSorts) {
        if (text == name)
            return sort;
    }
    return std::nullopt;
}

using Reader = std::function<QString(const QString &value, ProxyQuery &target)>;

QString readStatus(const QString &value, ProxyQuery &target)
{
    using Status = ProxyFilter::Status;
    if (value == u"works")
        target.filter.status = Status::Works;
    else if (value == u"failed")
        target.filter.status = Status::Failed;
    else if (value == u"not_checked")
        target.filter.status = Status::NotChecked;
    else
        return u"status must be works, failed or not_checked"_s;
    return {};
}

// A leading minus only sets the direction. "-delay" gives descending and the name "delay", since
// the bool counts as 1 in sliced; "delay" is cut at 0 and stays whole. The target is touched only
// once the name is known.
QString readSort(const QString &value, ProxyQuery &target)
{
    const bool descending = value.startsWith(u'-');
    const std::optional<ProxyQuery::Sort> sort = sortNamed(QStringView(value).sliced(descending));
    if (!sort)
        return u"sort must be best, delay, uptime, address, port, country, last_checked, "
               u"first_seen or checks, with - before it for the reverse order"_s;
    target.sort = *sort;
    target.descending = descending;
    return {};
}

QString readFormat(const QString &value, ProxyQuery &target)
{
    if (value == u"json")
        target.format = ProxyQuery::Format::Json;
    else if (value == u"txt")
        target.format = ProxyQuery::Format::Text;
    else if (value == u"csv")
        target.format = ProxyQuery::Format::Csv;
    else
        return u"format must be json, txt or csv"_s;
    return {};
}

const std::vector<std::pair<QString, Reader>> &filterReaders()
{
    static const std::vector<std::pair<QString, Reader>> kReaders {
        { u"text"_s,
            [](const QString &value, ProxyQuery &target) {
                target.filter.text = value;
                return QString();
            } },
        { u"status"_s, readStatus },
        { u"protocol"_s,
            [](const QString &value, ProxyQuery &target) {
                target.filter.protocol = protocolFromName(value);
                return target.filter.protocol ? QString()
                                              : u"protocol must be http, https, socks4 or socks5"_s;
            } },
        { u"anonymity"_s,
            [](const QString &value, ProxyQuery &target) {
                target.filter.anonymity = anonymityFromCode(value);
                if (!target.filter.anonymity || *target.filter.anonymity == Anonymity::Unknown)
                    return u"anonymity must be transparent, anonymous or elite"_s;
                return QString();
            } },
        { u"country"_s,
            [](const QString &value, ProxyQuery &target) {
                target.filter.country = value;
                return QString();
            } },
        { u"max_delay"_s,
            [](const QString &value, ProxyQuery &target) {
                target.filter.maxDelayMs = wholeNumber(value, 0, 1000000);
                return target.filter.maxDelayMs
                    ? QString()
                    : u"max_delay must be a number of milliseconds from 0 to 1000000"_s;
            } },
        { u"min_uptime"_s,
            [](const QString &value, ProxyQuery &target) {
                bool ok = false;
                const double percent = value.toDouble(&ok);
                if (!ok || !(percent >= 0 && percent <= 100))
                    return u"min_uptime must be a percentage from 0 to 100"_s;
                target.minUptime = percent / 100;
                return QString();
            } },
        { u"working"_s,
            [](const QString &value, ProxyQuery &target) {
                if (value != u"true" && value != u"false" && value != u"1" && value != u"0")
                    return u"working must be true or false"_s;
                target.working = value == u"true" || value == u"1";
                return QString();
            } },
    };
    return kReaders;
}

// Makes a reader for one int field of the query, picked by the member pointer. The closure holds
// copies of the name and the bounds, as it is called after this function has returned.
Reader pageNumber(int ProxyQuery::*field, const QString &name, int low, int high)
{
    return [field, name, low, high](const QString &value, ProxyQuery &target) {
        const std::optional<int> number = wholeNumber(value, low, high);
        if (!number)
            return u"%1 must be a number from %2 to %3"_s.arg(name).arg(low).arg(high);
        target.*field = *number;
        return QString();
    };
}

// As the table sorts its address column: numeric value, IPv4 before IPv6 before names.
int compareAddresses(const QString &a, const QString &b)
{
    const AddressSortKey x = addressSortKey(a);
    const AddressSortKey y = addressSortKey(b);
    if (x.family != y.family)
        return x.family < y.family ? -1 : 1;
    if (x.family == AddressSortKey::Name)
        return a.compare(b);
    return x.address.bytes == y.address.bytes ? 0 : x.address.bytes < y.address.bytes ? -1 : 1;
}

// Orders two entries by one key; equal keys fall back to the pool's own order.
int compareBy(ProxyQuery::Sort sort, const PoolEntry &a, const PoolEntry &b)
{
    using Sort = ProxyQuery::Sort;
    // A missing value sorts after a present one: 120 ms against none gives -1. Since select turns
    // the sign around for a descending order, the missing ones then come first.
    const auto optional = [](const auto &x, const auto &y) {
        if (x == y)
            return 0;
        if (!x || !y)
            return x ? -1 : 1;
        return *x < *y ? -1 : 1;
    };
    const auto plain = [](const auto &x, const auto &y) { return x == y ? 0 : x < y ? -1 : 1; };
    const CheckResult &ra = a.record.result();
    const CheckResult &rb = b.record.result();
    switch (sort) {
    case Sort::Best:
        return 0;
    case Sort::Delay:
        return optional(ra.delayMs, rb.delayMs);
    case Sort::Uptime:
        return optional(a.uptimeDay, b.uptimeDay);
    case Sort::Address:
        return compareAddresses(a.record.address, b.record.address);
    case Sort::Port:
        // Ports are kept as text; as numbers 80 comes before 1080, which as text it would not.
        return plain(a.record.port.toInt(), b.record.port.toInt());
    case Sort::Country:
        return ra.location.country.compare(rb.location.country);
    case Sort::LastChecked:
        return plain(a.lastCheckedMs, b.lastCheckedMs);
    case Sort::FirstSeen:
        return plain(a.firstSeenMs, b.firstSeenMs);
    case Sort::Checks:
        return plain(a.checks, b.checks);
    }
    return 0;
}

} // namespace

// Stops at the first problem, with the parameters read before it already written to target, so
// target is of use only when the result is empty. All kinds take the filters, Page and Random also
// a format, and Page alone an order and a page. Absent parameters leave target as it was.
QString readProxyQuery(const QUrlQuery &query, QueryKind kind, ProxyQuery &target)
{
    std::vector<std::pair<QString, Reader>> readers = filterReaders();
    if (kind != QueryKind::Filters)
        readers.emplace_back(u"format"_s, readFormat);
    if (kind == QueryKind::Page) {
        readers.emplace_back(u"sort"_s, readSort);
        readers.emplace_back(u"offset"_s,
            pageNumber(&ProxyQuery::offset, u"offset"_s, 0, std::numeric_limits<int>::max()));
        readers.emplace_back(
            u"limit"_s, pageNumber(&ProxyQuery::limit, u"limit"_s, 0, kMaxPageSize));
    }
    QStringList seen;
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        const auto reader = std::find_if(readers.begin(), readers.end(),
            [&name](const auto &known) { return known.first == name; });
        if (reader == readers.end())
            return u"unknown parameter '%1'"_s.arg(name);
        if (seen.contains(name))
            return u"'%1' is given twice"_s.arg(name);
        seen.append(name);
        if (const QString problem = reader->second(value, target); !problem.isEmpty())
            return problem;
    }
    // One reader of formats serves both kinds, so the one that Random does not take is refused
    // here, once every parameter is read.
    if (kind == QueryKind::Random && target.format == ProxyQuery::Format::Csv)
        return u"format must be json or txt"_s;
    return {};
}

// One pass counts the entries and builds two parallel lists for random: m_working holds the index
// of each working entry, m_weights the sum of the weights up to it. A working entry of weight 0.9,
// a failed one and a working one of 0.5 give m_working {0, 2} and m_weights {0.9, 1.4}.
PoolView::PoolView(PoolState state) : m_state(std::move(state))
{
    const std::vector<PoolEntry> &entries = m_state.entries;
    m_byAddress.reserve(qsizetype(entries.size()));
    double sum = 0;
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
        const PoolEntry &entry = entries[size_t(i)];
        const CheckStatus status = entry.record.result().status;
        ++m_counts.total;
        if (isWorking(status))
            ++m_counts.works;
        else if (isFailed(status))
            ++m_counts.failed;
        else
            ++m_counts.untested;
        if (isWorking(status)) {
            sum += weightOf(entry);
            m_weights.push_back(sum);
            m_working.push_back(i);
        }
    }
    // From the last to the first, so that the best of the proxies at one address and port,
    // which differ in scheme or login, is the one kept.
    for (qsizetype i = qsizetype(entries.size()) - 1; i >= 0; --i)
        m_byAddress.insert(
            keyOf(entries[size_t(i)].record.address, entries[size_t(i)].record.port), i);
}

// The day's figure goes before the week's even when it is 0; the week is used only where the day
// has none. The lower bound also makes each running sum larger than the one before, so each
// working entry keeps a share of its own.
double PoolView::weightOf(const PoolEntry &entry)
{
    // A proxy whose checks of the span all failed but whose last one worked still gets a chance.
    constexpr double kLeast = 0.01;
    return std::max(kLeast, entry.uptimeDay.value_or(entry.uptimeWeek.value_or(kLeast)));
}

bool PoolView::passes(const ProxyQuery &query, const PoolEntry &entry) const
{
    // working=false keeps whatever is not working, so proxies not yet checked pass as well as
    // failed ones.
    if (query.working && *query.working != isWorking(entry.record.result().status))
        return false;
    // An entry without a figure for the day is left out, even for a minimum of 0.
    if (query.minUptime && (!entry.uptimeDay || *entry.uptimeDay < *query.minUptime))
        return false;
    return query.filter.isEmpty() || query.filter.matches(entry.record);
}

std::vector<const PoolEntry *> PoolView::select(const ProxyQuery &query) const
{
    std::vector<const PoolEntry *> chosen;
    chosen.reserve(m_state.entries.size());
    for (const PoolEntry &entry : m_state.entries) {
        if (passes(query, entry))
            chosen.push_back(&entry);
    }
    // The entries are stored best first, so filtering them in turn already gives this order and
    // nothing is sorted.
    if (query.sort == ProxyQuery::Sort::Best) {
        if (query.descending)
            std::reverse(chosen.begin(), chosen.end());
        return chosen;
    }
    // Only what the page shows needs its place.
    const size_t end = std::min(chosen.size(), size_t(query.offset) + size_t(query.limit));
    const auto before = [&query](const PoolEntry *a, const PoolEntry *b) {
        const int order = compareBy(query.sort, *a, *b);
        if (order != 0)
            return query.descending ? order > 0 : order < 0;
        // Both point into the same vector, so the lower pointer is the entry that comes first in
        // the pool. Ties keep that order in both directions, which makes pages repeatable: without
        // it a proxy could show up on two of them.
        return a < b;
    };
    // With offset 100, limit 50 and 5000 matches, end is 150: the first 150 are put in order and
    // the rest follow in no set order, there only to be counted.
    std::partial_sort(chosen.begin(), chosen.begin() + qsizetype(end), chosen.end(), before);
    return chosen;
}

// Without filters the sums from the constructor serve and a binary search is enough; with filters
// the sums are built anew over the matches. Only working proxies are drawn, whatever the query's
// working says, and its order and page are not looked at. Null when nothing matches.
const PoolEntry *PoolView::random(const ProxyQuery &query, double draw) const
{
    ProxyQuery working = query;
    working.working = true;
    const bool unfiltered = !query.minUptime && !query.working && query.filter.isEmpty();
    if (unfiltered) {
        if (m_weights.empty())
            return nullptr;
        const double target = draw * m_weights.back();
        // Finds the first sum above the target. With sums {0.9, 1.4}, a draw of 0.5 gives 0.7 and
        // index 0, a draw of 0.7 gives 0.98 and index 1. The clamp below covers a product that
        // rounds up to the last sum.
        const auto at = std::upper_bound(m_weights.begin(), m_weights.end(), target);
        const size_t index = std::min(size_t(at - m_weights.begin()), m_weights.size() - 1);
        return &m_state.entries[size_t(m_working[index])];
    }
    std::vector<std::pair<double, const PoolEntry *>> sums;
    double sum = 0;
    for (const qsizetype i : m_working) {
        const PoolEntry &entry = m_state.entries[size_t(i)];
        if (passes(working, entry)) {
            sum += weightOf(entry);
            sums.emplace_back(sum, &entry);
        }
    }
    if (sums.empty())
        return nullptr;
    const double target = draw * sum;
    const auto at = std::upper_bound(sums.begin(), sums.end(), target,
        [](double value, const auto &running) { return value < running.first; });
    return at == sums.end() ? sums.back().second : at->second;
}

const PoolEntry *PoolView::find(const QString &address, const QString &port) const
{
    const auto found = m_byAddress.constFind(keyOf(address, port));
    return found == m_byAddress.cend() ? nullptr : &m_state.entries[size_t(*found)];
}

RunStatistics PoolView::statistics(const std::vector<const PoolEntry *> &entries)
{
    StatisticsCounter counter;
    for (const PoolEntry *entry : entries)
        counter.add(entry->record);
    return counter.result();
}

} // namespace korvel

#include "ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<quint8, 12> kV4MappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
// The longest name DNS can carry; anything longer would fail in the resolver anyway.
constexpr qsizetype kMaxHostNameLength = 253;

// One getaddrinfo_a request. glibc writes into it until the request completes, so it must live
// until then, also when the caller has stopped waiting.
struct Request {
    std::string name;
    addrinfo hints {};
    gaicb block {};
};

// Requests that were already running when their caller gave up: glibc can't cancel those.
// They are freed once glibc has finished with them. The list is never destroyed, because a
// resolver thread may still write into a request while the process exits.
class Abandoned {
public:
    static Abandoned &instance()
    {
        static auto *abandoned = new Abandoned;
        return *abandoned;
    }

    void add(std::unique_ptr<Request> request)
    {
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }

    void reapFinished()
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_requests, [](const std::unique_ptr<Request> &request) {
            if (gai_error(&request->block) == EAI_INPROGRESS)
                return false;
            if (request->block.ar_result)
                freeaddrinfo(request->block.ar_result);
            return true;
        });
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Request>> m_requests;
};

std::optional<IpAddress> fromSockaddr(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return IpAddress::fromV4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        IpAddress result;
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        std::memcpy(result.bytes.data(), &v6->sin6_addr, result.bytes.size());
        return result;
    }
    return std::nullopt;
}

std::optional<IpAddress> firstAddress(const addrinfo *list)
{
    std::optional<IpAddress> first;
    for (const addrinfo *entry = list; entry; entry = entry->ai_next) {
        const std::optional<IpAddress> address = fromSockaddr(entry->ai_addr);
        if (address && address->isV4())
            return address;
        if (!first)
            first = address;
    }
    return first;
}

bool isPlausibleHostName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxHostNameLength)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u'\\';
    });
}

timespec toTimespec(Clock::duration duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds
        = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return { static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count()) };
}

// Waits for the request until the deadline; true when it has completed.
bool waitFor(gaicb *block, Clock::time_point deadline)
{
    const gaicb *list[] = { block };
    while (gai_error(block) == EAI_INPROGRESS) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        const timespec timeout = toTimespec(left);
        gai_suspend(list, 1, &timeout);
    }
    return true;
}

std::optional<IpAddress> resolveName(const QString &name, std::chrono::milliseconds timeout)
{
    Abandoned::instance().reapFinished();
    if (timeout <= std::chrono::milliseconds::zero())
        return std::nullopt;
    const Clock::time_point deadline = Clock::now() + timeout;

    auto request = std::make_unique<Request>();
    request->name = name.toUtf8().toStdString();
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->block.ar_name = request->name.c_str();
    request->block.ar_request = &request->hints;
    gaicb *list[] = { &request->block };
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return std::nullopt;

    if (!waitFor(&request->block, deadline)) {
        if (gai_cancel(&request->block) == EAI_NOTCANCELED)
            Abandoned::instance().add(std::move(request));
        else if (request->block.ar_result)
            freeaddrinfo(request->block.ar_result);
        return std::nullopt;
    }
    addrinfo *found = request->block.ar_result;
    std::optional<IpAddress> address
        = gai_error(&request->block) == 0 ? firstAddress(found) : std::nullopt;
    if (found)
        freeaddrinfo(found);
    return address;
}

} // namespace

IpAddress IpAddress::fromV4(quint32 address)
{
    IpAddress result;
    std::copy(kV4MappedPrefix.cbegin(), kV4MappedPrefix.cend(), result.bytes.begin());
    for (int i = 0; i < 4; ++i)
        result.bytes[15 - i] = quint8(address >> (8 * i));
    return result;
}

bool IpAddress::isV4() const
{
    return std::equal(kV4MappedPrefix.cbegin(), kV4MappedPrefix.cend(), bytes.cbegin());
}

std::optional<IpAddress> parseIpLiteral(QStringView text)
{
    // Longest IPv6 text: eight groups of four digits, or six and a dotted IPv4 tail.
    if (text.isEmpty() || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    if (latin.contains('\0') || QString::fromLatin1(latin) != text)
        return std::nullopt;

    in_addr v4 {};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1)
        return IpAddress::fromV4(ntohl(v4.s_addr));
    IpAddress v6;
    if (inet_pton(AF_INET6, latin.constData(), v6.bytes.data()) == 1)
        return v6;
    return std::nullopt;
}

std::optional<IpAddress> resolveAddress(const QString &text, std::chrono::milliseconds timeout)
{
    if (std::optional<IpAddress> literal = parseIpLiteral(text))
        return literal;
    if (!isPlausibleHostName(text))
        return std::nullopt;
    return resolveName(text, timeout);
}

} // namespace korvel

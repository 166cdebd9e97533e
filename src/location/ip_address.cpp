#include "location/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace korvel {

namespace {

constexpr std::array<quint8, 12> kV4MappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
// The longest name DNS can carry; anything longer would fail in the resolver anyway.
constexpr qsizetype kMaxHostNameLength = 253;

// A name's resolution, shared by the waiting caller and the thread that resolves: getaddrinfo
// can't be cancelled, so the thread may finish long after the caller has given up, and then it
// still has this to write into.
struct Resolution {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<IpAddress> address;
};

// Threads still resolving, also those whose caller gave up. A resolver that never answers
// would otherwise leave one more thread behind with every name that is looked up.
constinit std::atomic<int> g_resolving = 0;
constexpr int kMaxResolving = 256;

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

// Texts that no resolver could answer (white space, control characters, slashes, longer than
// DNS allows) are not sent to one.
bool isPlausibleHostName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxHostNameLength)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u'\\';
    });
}

std::optional<IpAddress> resolveBlocking(const std::string &name)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<IpAddress> address = firstAddress(found);
    freeaddrinfo(found);
    return address;
}

std::optional<IpAddress> resolveName(const QString &name, std::chrono::milliseconds timeout)
{
    if (timeout <= std::chrono::milliseconds::zero())
        return std::nullopt;
    if (g_resolving.fetch_add(1) >= kMaxResolving) {
        --g_resolving;
        return std::nullopt;
    }
    const auto resolution = std::make_shared<Resolution>();
    try {
        std::thread([resolution, name = name.toUtf8().toStdString()] {
            std::optional<IpAddress> address = resolveBlocking(name);
            {
                const std::lock_guard lock(resolution->mutex);
                resolution->address = address;
                resolution->done = true;
            }
            resolution->finished.notify_all();
            --g_resolving;
        }).detach();
    } catch (const std::system_error &) {
        --g_resolving;
        return std::nullopt;
    }
    std::unique_lock lock(resolution->mutex);
    if (!resolution->finished.wait_for(lock, timeout, [&] { return resolution->done; }))
        return std::nullopt;
    return resolution->address;
}

} // namespace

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

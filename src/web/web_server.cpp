/*
 * Serves the pool over HTTP: a page, an API in JSON, text and CSV, and metrics. Every request
 * comes in through one handler; answer asks route for an Answer, adds the headers common to all
 * responses, counts it and writes it. The endpoints that show the pool take the current PoolView
 * once and hold it to their end, so their entries come from one state; only the checks of a single
 * proxy are read from the pool itself. Nothing is served before listen succeeds.
 */
#include "web/web_server.h"

#include "judge/bounded_tcp_server.h"
#include "lists/csv_list.h"
#include "lists/json_list.h"
#include "lists/statistics_json.h"
#include "lists/text_list.h"
#include "pool/pool_figures.h"
#include "web/pool_snapshots.h"
#include "web/pool_view.h"

#include <QBuffer>
#include <QFile>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

using Status = QHttpServerResponder::StatusCode;

constexpr QByteArrayView kSessionCookie = "korvel_session";
constexpr qint64 kWeekMs = 7 * 24 * 3600 * 1000LL;
constexpr qint64 kHourMs = 3600 * 1000LL;
// The checks of one proxy a detail shows one by one; its uptime over time counts them all.
constexpr int kShownChecks = 50;
// Bounds one read of checksOf; over the week asked for, it is reached only by a proxy checked
// about every 6 seconds.
constexpr int kCountedChecks = 100000;

const QByteArray kJson = "application/json";
const QByteArray kText = "text/plain; charset=utf-8";

QJsonValue timeValue(qint64 ms)
{
    return ms ? QJsonValue(QString::fromLatin1(poolTime(ms))) : QJsonValue(QJsonValue::Null);
}

// Works on a copy, so the pool's entry keeps its login. The declaration is made anew from the
// scheme, brackets and form alone, so any other field of it stays out unless it is copied here.
ProxyRecord withoutLogin(const ProxyRecord &record)
{
    const ProxyDeclaration &given = record.declaration();
    if (!given.login)
        return record;
    // The line keeps its scheme; a form that only a login needs falls back to address:port.
    ProxyDeclaration declared;
    declared.scheme = given.scheme;
    declared.bracketed = given.bracketed;
    declared.form = given.form == LineForm::Url ? LineForm::Url : LineForm::Plain;
    ProxyRecord shown = record;
    shown.setDeclaration(std::move(declared));
    return shown;
}

// Only these paths are counted apart, so that the metrics stay a fixed set whatever is asked.
QByteArray routeLabel(const QString &path)
{
    for (const char *known : { "/", "/app.js", "/style.css", "/login", "/metrics", "/api/proxies",
             "/api/random", "/api/stats", "/api/sources" }) {
        if (path == QLatin1StringView(known))
            return known;
    }
    // The proxy's name is dropped from the label; with it, each proxy asked for would add a
    // counter.
    if (path.startsWith(u"/api/proxies/"))
        return "/api/proxies/{proxy}";
    return "other";
}

// The API's words for a pool whose reading failed: SQLite's own reason when it gave one.
QString unreadablePool(const PoolError &error)
{
    if (error.code == PoolErrorCode::FileBusy)
        return u"the pool file is in use by another program"_s;
    return u"error in the pool file: %1"_s.arg(error.detail);
}

} // namespace

// What an endpoint returns: plain data that answer turns into the response. The defaults are a 200
// with JSON, so a method that succeeds with JSON sets only the body. headers holds the extra ones,
// which go out after the common ones.
struct WebServer::Answer {
    Status status = Status::Ok;
    QByteArray type = kJson;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    static Answer json(const QJsonObject &object, Status status = Status::Ok)
    {
        return { status, kJson, QJsonDocument(object).toJson(QJsonDocument::Compact), {} };
    }
    // Gives failures one shape, such as {"error":{"code":"not_found","message":"no such page"}}:
    // the code is for programs, the message for people.
    static Answer error(Status status, const char *code, const QString &message)
    {
        return json({ { u"error"_s,
                        QJsonObject { { u"code"_s, QString::fromLatin1(code) },
                            { u"message"_s, message } } } },
            status);
    }
};

WebServer::WebServer(PoolSnapshots &pool, WebSettings settings, QObject *parent)
    : QObject(parent), m_pool(pool), m_settings(std::move(settings)), m_http(new QHttpServer(this)),
      m_random(QRandomGenerator::system()->generate64())
{
    // No route is registered with QHttpServer, so its handler for missing routes gets every
    // request, and route keeps the order of the checks in one place.
    m_http->setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            answer(request, std::move(responder));
        });
}

WebServer::~WebServer() = default;

// False, with the reason in m_error, when the address cannot be taken; the unique_ptr then
// destroys the server, and m_tcp and m_loopback stay as they were. On success m_loopback is set
// for route's check of the Host header.
bool WebServer::listen(const QHostAddress &address, quint16 port)
{
    auto tcp = std::make_unique<BoundedTcpServer>(m_settings.limits);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        return false;
    }
    connect(tcp.get(), &BoundedTcpServer::requestRefused, this, [this] { ++m_counters.refused; });
    m_loopback = address.isLoopback();
    m_tcp = tcp.release();
    m_tcp->setParent(this);
    m_http->bind(m_tcp);
    return true;
}

QHostAddress WebServer::serverAddress() const
{
    return m_tcp ? m_tcp->serverAddress() : QHostAddress();
}

quint16 WebServer::serverPort() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

void WebServer::answer(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    Answer answer = route(request);
    QHttpServerResponse response(answer.type, answer.body, answer.status);
    response.addHeader("Cache-Control", "no-store");
    response.addHeader("X-Content-Type-Options", "nosniff");
    response.addHeader("Referrer-Policy", "no-referrer");
    response.addHeader("X-Frame-Options", "DENY");
    // Scripts and styles may come only from this server's own files: inline ones in the page would
    // be blocked, so they belong in /app.js and /style.css.
    response.addHeader("Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'; "
        "base-uri 'none'");
    const QByteArray origin = request.value("Origin");
    // The origin is echoed only when it equals the one in the settings, and Vary tells caches that
    // the answer depends on it. Other origins get the response without the header, and the browser
    // then keeps it from their scripts.
    if (!m_settings.allowOrigin.isEmpty() && origin == m_settings.allowOrigin) {
        response.addHeader("Access-Control-Allow-Origin", origin);
        response.addHeader("Vary", "Origin");
    }
    for (const auto &[name, value] : answer.headers)
        response.addHeader(name, value);
    ++m_counters.requests[{ routeLabel(request.url().path()), int(answer.status) }];
    // Fetched before write, which takes the responder over. It is null when the socket is of
    // another type; then there is nothing to notify.
    auto *socket = qobject_cast<GuardedSocket *>(responder.socket());
    response.write(std::move(responder));
    if (socket)
        socket->requestAnswered();
}

// With no token set, everyone is admitted. A bearer token decides alone when there is one: a wrong
// one is refused even beside a valid session cookie. The cookie counts only without it.
bool WebServer::admitted(const QHttpServerRequest &request) const
{
    if (m_settings.token.isEmpty())
        return true;
    const QByteArray bearer = bearerToken(request.value("Authorization"));
    if (!bearer.isEmpty())
        return sameSecret(bearer, m_settings.token);
    return m_sessions.isValid(cookieValue(request.value("Cookie"), kSessionCookie), m_pool.now());
}

// The order of the checks matters. The preflight comes before the login, as browsers send it
// without credentials; /login comes before the GET check because it takes POST; and the page's
// files come before admitted, or nobody could load the page to log in. Whatever stands below
// admitted needs the token or a session when a token is set, so an unknown path without them gives
// 401, not 404.
WebServer::Answer WebServer::route(const QHttpServerRequest &request)
{
    // Without a token, a page elsewhere whose name was rebound to this machine's address
    // could read the pool through the browser; its requests carry its own name.
    if (m_settings.token.isEmpty() && m_loopback && !isLoopbackHost(request.value("Host")))
        return Answer::error(Status::Forbidden, "host_refused",
            u"this server answers requests for a loopback name or address only"_s);
    const QString path = request.url().path();
    using Method = QHttpServerRequest::Method;
    if (request.method() == Method::Options && !m_settings.allowOrigin.isEmpty()) {
        // Access-Control-Allow-Origin is not among these because answer adds it for the allowed
        // origin.
        Answer preflight { Status::NoContent, {}, {},
            { { "Access-Control-Allow-Methods", "GET" },
                { "Access-Control-Allow-Headers", "Authorization" },
                { "Access-Control-Max-Age", "600" } } };
        return preflight;
    }
    if (path == u"/login") {
        if (request.method() != Method::Post)
            return Answer::error(Status::MethodNotAllowed, "method_not_allowed",
                u"log in with POST and the token in the field 'token'"_s);
        return login(request);
    }
    if (request.method() != Method::Get) {
        Answer refused = Answer::error(
            Status::MethodNotAllowed, "method_not_allowed", u"only GET is answered here"_s);
        refused.headers.push_back({ "Allow", "GET" });
        return refused;
    }
    if (path == u"/" || path == u"/app.js" || path == u"/style.css")
        return page(path);
    if (!admitted(request)) {
        Answer refused = Answer::error(Status::Unauthorized, "unauthorized",
            u"give the token as 'Authorization: Bearer TOKEN', or log in on the page"_s);
        refused.headers.push_back({ "WWW-Authenticate", "Bearer" });
        return refused;
    }
    if (path == u"/metrics") {
        if (!request.query().isEmpty())
            return Answer::error(
                Status::BadRequest, "unknown_parameter", u"/metrics takes no parameters"_s);
        return metrics();
    }
    if (path.startsWith(u"/api/"))
        return routeApi(request, path);
    return Answer::error(Status::NotFound, "not_found", u"no such page"_s);
}

// Reached only with GET and after admitted. The endpoints with filters check their own parameters;
// the two that take none refuse a query here.
WebServer::Answer WebServer::routeApi(const QHttpServerRequest &request, const QString &path)
{
    if (path == u"/api/proxies")
        return proxies(request);
    if (path == u"/api/random")
        return randomProxy(request);
    if (path == u"/api/stats")
        return statistics(request);
    if (path == u"/api/sources" || path.startsWith(u"/api/proxies/")) {
        if (!request.query().isEmpty())
            return Answer::error(Status::BadRequest, "unknown_parameter",
                u"%1 takes no parameters"_s.arg(QString::fromLatin1(routeLabel(path))));
        if (path == u"/api/sources")
            return sources();
        return oneProxy(path.sliced(qsizetype(std::char_traits<char>::length("/api/proxies/"))));
    }
    return Answer::error(Status::NotFound, "not_found", u"no such endpoint"_s);
}

// Trades the token for a session. The cookie holds a random identifier, not the token, and its
// Max-Age of 43200 seconds is the same 12 hours after which the session stops being valid. The 303
// makes the browser load / with GET, so reloading the page does not send the form again.
WebServer::Answer WebServer::login(const QHttpServerRequest &request)
{
    if (m_settings.token.isEmpty())
        return Answer::error(Status::NotFound, "no_login", u"this server asks for no token"_s);
    const QUrlQuery form(QString::fromUtf8(request.body()));
    const QByteArray given = form.queryItemValue(u"token"_s, QUrl::FullyDecoded).toUtf8();
    if (!sameSecret(given, m_settings.token))
        return Answer::error(Status::Unauthorized, "unauthorized", u"wrong token"_s);
    const QByteArray session = m_sessions.open(m_pool.now());
    const qint64 seconds = std::chrono::seconds(WebSessions::kLifetime).count();
    Answer done { Status::SeeOther, kText, {},
        { { "Set-Cookie",
              kSessionCookie.toByteArray() + '=' + session
                  + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(seconds) },
            { "Location", "/" } } };
    return done;
}

// Joins the output of two writers into one object: a row {"a":{"b":1}} loses its line break and
// one brace, the pool's figures are added, and the brace is put back.
void WebServer::appendEntry(QByteArray &out, const PoolEntry &entry) const
{
    // Keeps the cuts below inside the new row; the bytes already in out belong to the caller.
    const qsizetype start = out.size();
    JsonList::appendRow(out, m_settings.showLogins ? entry.record : withoutLogin(entry.record));
    // The row's own closing brace only: its last field may be an object.
    if (out.size() > start && out.endsWith('\n'))
        out.chop(1);
    if (out.size() > start && out.endsWith('}'))
        out.chop(1);
    appendPoolFigures(out, entry, true);
    out += '}';
}

QByteArray WebServer::textLines(const std::vector<const PoolEntry *> &entries) const
{
    std::vector<ProxyRecord> records;
    records.reserve(entries.size());
    for (const PoolEntry *entry : entries)
        records.push_back(m_settings.showLogins ? entry->record : withoutLogin(entry->record));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TextList::exportTo(buffer, records);
    return buffer.data();
}

WebServer::Answer WebServer::proxies(const QHttpServerRequest &request)
{
    ProxyQuery query;
    if (const QString problem = readProxyQuery(request.query(), QueryKind::Page, query);
        !problem.isEmpty())
        return Answer::error(Status::BadRequest, "bad_parameter", problem);
    // Must stay alive to the end of the method, as chosen and page hold pointers into its entries.
    const std::shared_ptr<const PoolView> view = m_pool.current();
    const std::vector<const PoolEntry *> chosen = view->select(query);
    // Both ends are clamped: with 250 matches, offset 200 and limit 100 give 200..250, and an
    // offset of 300 gives 250..250, an empty page with the total still 250.
    const size_t first = std::min(chosen.size(), size_t(query.offset));
    const size_t end = std::min(chosen.size(), first + size_t(query.limit));
    const std::vector<const PoolEntry *> page(
        chosen.begin() + qsizetype(first), chosen.begin() + qsizetype(end));
    Answer answer;
    const QByteArray total = QByteArray::number(qint64(chosen.size()));
    answer.headers.push_back({ "X-Total-Count", total });
    switch (query.format) {
    case ProxyQuery::Format::Text:
        answer.type = kText;
        answer.body = textLines(page);
        return answer;
    case ProxyQuery::Format::Csv:
        answer.type = "text/csv; charset=utf-8";
        CsvList::appendHeader(answer.body);
        // The line ending is taken off so that the pool's own columns can join the same line. The
        // rows below are built the same way and must keep the header's order of columns.
        while (answer.body.endsWith('\n') || answer.body.endsWith('\r'))
            answer.body.chop(1);
        for (const char *name : kPoolFieldNames)
            answer.body += ',' + QByteArray(name);
        answer.body += "\r\n";
        for (const PoolEntry *entry : page) {
            const qsizetype start = answer.body.size();
            CsvList::appendRow(
                answer.body, m_settings.showLogins ? entry->record : withoutLogin(entry->record));
            // Bounded by start, so that a row that added nothing does not eat the line ending of
            // the one before.
            while (answer.body.size() > start
                && (answer.body.endsWith('\n') || answer.body.endsWith('\r')))
                answer.body.chop(1);
            appendPoolFigures(answer.body, *entry, false);
            answer.body += "\r\n";
        }
        return answer;
    case ProxyQuery::Format::Json:
        break;
    }
    answer.body = "{\"total\":" + total + ",\"offset\":" + QByteArray::number(query.offset)
        + ",\"limit\":" + QByteArray::number(query.limit) + ",\"proxies\":[";
    for (size_t i = 0; i < page.size(); ++i) {
        if (i > 0)
            answer.body += ',';
        appendEntry(answer.body, *page[i]);
    }
    answer.body += "]}";
    return answer;
}

WebServer::Answer WebServer::randomProxy(const QHttpServerRequest &request)
{
    ProxyQuery query;
    if (const QString problem = readProxyQuery(request.query(), QueryKind::Random, query);
        !problem.isEmpty())
        return Answer::error(Status::BadRequest, "bad_parameter", problem);
    const std::shared_ptr<const PoolView> view = m_pool.current();
    const double draw = std::uniform_real_distribution<double>(0, 1)(m_random);
    const PoolEntry *entry = view->random(query, draw);
    // No match is answered with 404, so a client does not have to tell an empty body from a proxy.
    if (!entry)
        return Answer::error(
            Status::NotFound, "no_proxy", u"no working proxy passes the filters"_s);
    Answer answer;
    if (query.format == ProxyQuery::Format::Text) {
        answer.type = kText;
        answer.body = textLines({ entry });
    } else {
        appendEntry(answer.body, *entry);
    }
    return answer;
}

WebServer::Answer WebServer::oneProxy(const QString &name)
{
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    // The last colon, since an IPv6 address has its own: "[::1]:1080" splits into "[::1]" and
    // "1080", and the brackets are removed below. At 0 the address would be empty.
    const qsizetype colon = decoded.lastIndexOf(u':');
    if (colon <= 0)
        return Answer::error(Status::BadRequest, "bad_proxy", u"name a proxy as ADDRESS:PORT"_s);
    QString address = decoded.first(colon);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.sliced(1, address.size() - 2);
    const std::shared_ptr<const PoolView> view = m_pool.current();
    const PoolEntry *entry = view->find(address, decoded.sliced(colon + 1));
    if (!entry)
        return Answer::error(Status::NotFound, "not_found", u"no such proxy in the pool"_s);
    const qint64 now = m_pool.now();
    // These come from the pool itself, not from the view, so they can differ from the entry's
    // figures. No value means that the reading failed and gives 503; an empty list is a valid
    // answer.
    const std::optional<std::vector<PoolRecentCheck>> checks
        = m_pool.reader().checksOf(entry->id, now - kWeekMs, kCountedChecks);
    if (!checks)
        return Answer::error(Status::ServiceUnavailable, "pool_unreadable",
            unreadablePool(m_pool.reader().lastError()));
    QJsonArray shown;
    for (size_t i = 0; i < std::min(checks->size(), size_t(kShownChecks)); ++i) {
        const PoolRecentCheck &check = (*checks)[i];
        QJsonArray protocols;
        for (const Protocol p : kAllProtocols) {
            if (check.protocols.contains(p))
                protocols.append(protocolName(p));
        }
        shown.append(QJsonObject { { u"at"_s, timeValue(check.atMs) },
            { u"status"_s, statisticsStatusKey(check.status) },
            { u"delay_ms"_s, check.delayMs ? QJsonValue(*check.delayMs) : QJsonValue() },
            { u"protocols"_s, protocols },
            { u"anonymity"_s, statisticsAnonymityKey(check.anonymity) } });
    }
    // Newest first: the hours come out newest first too.
    QJsonArray hours;
    for (size_t i = 0; i < checks->size();) {
        // Rounds down to the full hour: 7500000 ms gives 7200000. The check at i is not before
        // that hour, so the inner loop takes at least one and the outer loop comes to an end.
        const qint64 hour = (*checks)[i].atMs / kHourMs * kHourMs;
        int count = 0, worked = 0;
        for (; i < checks->size() && (*checks)[i].atMs >= hour; ++i) {
            ++count;
            worked += isWorking((*checks)[i].status);
        }
        // prepend turns the order around: the checks run from new to old, the array from old to
        // new. An hour without checks has no element.
        hours.prepend(QJsonObject {
            { u"from"_s, timeValue(hour) }, { u"checks"_s, count }, { u"worked"_s, worked } });
    }
    QByteArray body = "{\"proxy\":";
    appendEntry(body, *entry);
    body += ",\"checks\":" + QJsonDocument(shown).toJson(QJsonDocument::Compact)
        + ",\"uptime_by_hour\":" + QJsonDocument(hours).toJson(QJsonDocument::Compact) + '}';
    return { Status::Ok, kJson, body, {} };
}

WebServer::Answer WebServer::statistics(const QHttpServerRequest &request)
{
    ProxyQuery query;
    if (const QString problem = readProxyQuery(request.query(), QueryKind::Filters, query);
        !problem.isEmpty())
        return Answer::error(Status::BadRequest, "bad_parameter", problem);
    const std::shared_ptr<const PoolView> view = m_pool.current();
    const std::vector<const PoolEntry *> chosen = view->select(query);
    QJsonObject figures = statisticsJson(PoolView::statistics(chosen));
    // These cover the whole pool whatever the filters; shown is the number of entries that pass
    // them, and the statistics above are over those.
    const RowCounts counts = view->counts();
    figures.insert(u"counts"_s,
        QJsonObject { { u"total"_s, counts.total }, { u"works"_s, counts.works },
            { u"failed"_s, counts.failed }, { u"untested"_s, counts.untested },
            { u"shown"_s, qint64(chosen.size()) } });
    figures.insert(u"read_at"_s, timeValue(view->state().readAtMs));
    return Answer::json(figures);
}

WebServer::Answer WebServer::sources()
{
    const std::shared_ptr<const PoolView> view = m_pool.current();
    QJsonArray all;
    for (const PoolFile::Source &source : view->state().sources)
        all.append(QJsonObject { { u"source"_s, shownSource(source.location) },
            { u"last_fetched"_s, timeValue(source.lastFetchedMs) } });
    return Answer::json({ { u"sources"_s, all } });
}

// answer counts a request only after route has returned, so these figures do not include the
// request that asks for them.
WebServer::Answer WebServer::metrics()
{
    const std::shared_ptr<const PoolView> view = m_pool.current();
    return { Status::Ok, "text/plain; version=0.0.4; charset=utf-8",
        poolMetrics(*view, m_pool.now(), m_counters), {} };
}

// route passes only its three fixed paths, so a request cannot name another resource. The files
// are Qt resources, read anew each time, and the language is filled into the HTML alone.
WebServer::Answer WebServer::page(const QString &path)
{
    const QString name = path == u"/" ? u"index.html"_s : path.sliced(1);
    QFile file(u":/korvel/web/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        return Answer::error(Status::NotFound, "not_found", u"no such page"_s);
    QByteArray body = file.readAll();
    QByteArray type = "text/html; charset=utf-8";
    if (name.endsWith(u".js"))
        type = "text/javascript; charset=utf-8";
    else if (name.endsWith(u".css"))
        type = "text/css; charset=utf-8";
    else
        body.replace("{{lang}}", m_settings.english ? "en" : "zh-CN");
    return { Status::Ok, type, body, {} };
}

} // namespace korvel

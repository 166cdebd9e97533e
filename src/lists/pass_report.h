#pragma once

#include <QString>
#include <QStringView>

#include <array>

namespace korvel {

// What a client sends that a proxy may strip or rewrite on its way to the server: a GET's query
// parameter, a POST's body, a cookie, the Referer and the User-Agent.
enum class PassItem : quint8 { Query, Body, Cookie, Referer, UserAgent };
inline constexpr int kPassItemCount = 5;
inline constexpr std::array<PassItem, kPassItemCount> kAllPassItems { PassItem::Query,
    PassItem::Body, PassItem::Cookie, PassItem::Referer, PassItem::UserAgent };

// How one item reached the judge through the proxy.
enum class PassState : quint8 {
    // Not looked at, or the request that carried it got no echo back.
    Unknown,
    Unchanged,
    // It did not arrive at all.
    Stripped,
    // It arrived with another value.
    Rewritten,
};

// The pass-through check's finding for each item; every item Unknown when it did not run.
struct PassReport {
    std::array<PassState, kPassItemCount> states {};

    PassState state(PassItem item) const { return states[size_t(item)]; }
    void set(PassItem item, PassState state) { states[size_t(item)] = state; }
    // Something is known of some item.
    bool checked() const;
    friend bool operator==(const PassReport &, const PassReport &) = default;
};

// "query", "body", "cookie", "referer", "user_agent": the names the list formats use.
QString passItemName(PassItem item);
// The names of the items in the state, in their order, joined with commas; empty for none.
QString passItemNames(const PassReport &report, PassState state);
// Sets the items that the comma-joined names name to the state; false, changing nothing, when a
// name is none of the items'. Empty text names none.
bool setPassItems(QStringView names, PassState state, PassReport &report);

} // namespace korvel

#pragma once

#include "pool/pool_file.h"

#include <QString>

namespace korvel::test {

// A pool with a known history, its checks at times before kNow (pool_test_support.h):
//   127.0.1.1:8080  socks5, elite, DE, 10 checks of the last day, all working at 100 ms
//   127.0.1.2:3128  http, transparent, US, 4 checks, the 1st and last working at 300 ms
//   127.0.1.3:1080  US, 3 checks, all timed out
//   127.0.1.4:8000  never checked
//   socks5://user:secret@127.0.1.5:1081  https and socks5, anonymous, FR, 2 checks at 50 ms
// from two sources, one of them a URL with a login and a query.
void writeKnownPool(const QString &path, qint64 now);

// A pool of count proxies 127.x.y.z:8080, a third of them checked once and working, with
// delays spread over the buckets; for paging and the browser.
void writeLargePool(const QString &path, int count, qint64 now);

} // namespace korvel::test

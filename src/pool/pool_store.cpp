#include "pool/pool_store.h"

#include "pool/pg_pool.h"
#include "pool/pool_file.h"

namespace korvel {

using namespace Qt::StringLiterals;

bool isServerPool(const QString &location)
{
    return location.startsWith(u"postgresql://"_s) || location.startsWith(u"postgres://"_s);
}

std::unique_ptr<PoolStore> openPoolStore(const QString &location, PoolError *error, BackOff backOff,
    PoolAccess access, const QString &vantage, std::chrono::milliseconds leaseFor)
{
    if (!isServerPool(location))
        return PoolFile::open(location, error, backOff, access);
    PgPool::Options options;
    options.backOff = backOff;
    options.access = access;
    options.vantage = vantage;
    options.lease = leaseFor;
    return PgPool::open(location, error, options);
}

} // namespace korvel

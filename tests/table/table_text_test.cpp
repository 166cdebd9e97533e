#include "lists/proxy_list.h"
#include "lists/row_text.h"
#include "table/columns.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

TEST(TableText, HasAHeaderLineAndOneLinePerRowOfTheColumnsAsked)
{
    ProxyList list;
    ASSERT_TRUE(appendProxyLines("10.0.0.1:80\n"
                                 "socks5://user:p%40ss@10.0.0.2:1080\n"
                                 "10.0.0.3:3128:alice:secret\n"
                                 "[::1]:8080\n",
        list)
                    .ok);
    list.appendProxy(u"a\tb"_s, u"8\n0"_s);
    const std::vector<int> columns = { ColPort, ColAddress, ColStatus };
    const std::vector<RowId> ids = { list.rowId(1), list.rowId(4) };
    EXPECT_EQ(
        tableText(list, ids, columns), u"端口号\tIP地址\t状态\n1080\t10.0.0.2\t\n8 0\ta b\t\n"_s);
    EXPECT_EQ(tableText(list, {}, columns), u"端口号\tIP地址\t状态\n"_s);
}

} // namespace

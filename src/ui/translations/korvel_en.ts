<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainMenu</name>
    <message>
        <source>恢复上一次清除或去除的行</source>
        <translation>Bring back the rows the last clear or removal took</translation>
    </message>
    <message>
        <source>撤消删除</source>
        <translation>Undo Removal</translation>
    </message>
    <message>
        <source>删除地址、端口、协议和登录都相同的重复行，保留第一行</source>
        <translation>Delete rows with the same address, port, protocol and login as an earlier row, keeping the first</translation>
    </message>
    <message>
        <source>去除重复</source>
        <translation>Remove Duplicates</translation>
    </message>
    <message>
        <source>删除不是代理的行：空行、注释、缺少端口、地址无效</source>
        <translation>Delete the rows that name no proxy: blank lines, comments, missing ports, bad addresses</translation>
    </message>
    <message>
        <source>清除无效</source>
        <translation>Clear Invalid</translation>
    </message>
    <message>
        <source>清空列表，开始一个新的列表</source>
        <translation>Empty the list and start a new one</translation>
    </message>
    <message>
        <source>新建</source>
        <translation>New</translation>
    </message>
    <message>
        <source>定时重测</source>
        <translation>Recheck Periodically</translation>
    </message>
    <message>
        <source>每隔一段时间重新测试表中的全部代理</source>
        <translation>Test every proxy of the table again at a fixed interval</translation>
    </message>
    <message>
        <source>从网址导入</source>
        <translation>Import from URL</translation>
    </message>
    <message>
        <source>从 http 或 https 网址下载代理列表，加入表中</source>
        <translation>Download a proxy list from an http or https URL and add it to the table</translation>
    </message>
    <message>
        <source>统计</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>显示或隐藏统计面板</source>
        <translation>Show or hide the statistics panel</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>退出应用程序；提示保存文档</source>
        <translation>Quit the application; prompts to save the list</translation>
    </message>
    <message>
        <source>保存所选</source>
        <translation>Save Selected</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>测试代理</source>
        <translation>Test Proxies</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>重测失败</source>
        <translation>Retest Failed</translation>
    </message>
    <message>
        <source>筛选</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>清除超时</source>
        <translation>Clear Timeouts</translation>
    </message>
    <message>
        <source>清除不可用</source>
        <translation>Clear Unusable</translation>
    </message>
    <message>
        <source>选项(&amp;V)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>状态栏(&amp;S)</source>
        <translation>&amp;Status Bar</translation>
    </message>
    <message>
        <source>显示或隐藏状态栏</source>
        <translation>Show or hide the status bar</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>关于 Korvel(&amp;A)...</source>
        <translation>&amp;About Korvel...</translation>
    </message>
    <message>
        <source>显示程序信息、版本号和版权信息</source>
        <translation>Show program information, version number and copyright</translation>
    </message>
</context>
<context>
    <name>FileDialogs</name>
    <message>
        <source>代理池 (*.sqlite)</source>
        <translation>Proxy pools (*.sqlite)</translation>
    </message>
    <message>
        <source>从网址导入</source>
        <translation>Import from URL</translation>
    </message>
    <message>
        <source>列表的网址（http 或 https）：</source>
        <translation>URL of the list (http or https):</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export Image</translation>
    </message>
    <message>
        <source>代理文件 (*.kv)</source>
        <translation>Proxy files (*.kv)</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>JSON 行 (*.json *.jsonl)</source>
        <translation>JSON lines (*.json *.jsonl)</translation>
    </message>
    <message>
        <source>所有支持的文件 (*.txt *.kv *.csv *.json *.jsonl)</source>
        <translation>All supported files (*.txt *.kv *.csv *.json *.jsonl)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>位置数据库 (*.ipdb)</source>
        <translation>Location databases (*.ipdb)</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>另存为</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>位置数据库</source>
        <translation>Location Database</translation>
    </message>
</context>
<context>
    <name>FileCommands</name>
    <message>
        <source>无法打开代理池“%1”：%2</source>
        <translation>Cannot open the pool "%1": %2</translation>
    </message>
    <message>
        <source>无法读取文件“%1”：%2</source>
        <translation>Cannot read the file "%1": %2</translation>
    </message>
    <message>
        <source>已读入的 %1 行保留在表中。</source>
        <translation>The %1 rows read so far stay in the table.</translation>
    </message>
    <message>
        <source>表格存档只保存六列，方案、登录和状态将会丢失。仍然保存吗？</source>
        <translation>A table archive keeps only six columns; the scheme, login and status will be lost. Save anyway?</translation>
    </message>
    <message>
        <source>无法保存文件“%1”：%2</source>
        <translation>Cannot save the file "%1": %2</translation>
    </message>
    <message>
        <source>原有的文件保持不变。</source>
        <translation>The existing file is unchanged.</translation>
    </message>
    <message>
        <source>是否保存对列表的更改?</source>
        <translation>Save the changes to the list?</translation>
    </message>
    <message>
        <source>文件“%1”已存在。
要替换它吗？</source>
        <translation>The file "%1" already exists.
Do you want to replace it?</translation>
    </message>
</context>
<context>
    <name>MessageBoxes</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>不保存</source>
        <translation>Don't Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>korvel::SettingsDialog</name>
    <message>
        <source>界面语言将在重新启动 Korvel 后更改。</source>
        <translation>The interface language changes when Korvel is started again.</translation>
    </message>
    <message>
        <source>%1 请输入一个介于 %2 和 %3 之间的整数。</source>
        <translation>%1 Enter a whole number from %2 to %3.</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>线程数量:</source>
        <translation>Threads:</translation>
    </message>
    <message>
        <source>响应超时:</source>
        <translation>Response timeout:</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>检测协议</source>
        <translation>Protocols to test</translation>
    </message>
    <message>
        <source>不使用评判服务器</source>
        <translation>No judge server</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>不使用，按位置数据库查询</source>
        <translation>None: look up in the location database</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System default</translation>
    </message>
    <message>
        <source>重新启动后生效</source>
        <translation>Takes effect after a restart</translation>
    </message>
    <message>
        <source>评判网址:</source>
        <translation>Judge URL:</translation>
    </message>
    <message>
        <source>测试网址:</source>
        <translation>Test URL:</translation>
    </message>
    <message>
        <source>HTTPS 测试服务器:</source>
        <translation>HTTPS test server:</translation>
    </message>
    <message>
        <source>位置数据库:</source>
        <translation>Location database:</translation>
    </message>
    <message>
        <source>查询服务器:</source>
        <translation>Lookup server:</translation>
    </message>
    <message>
        <source>语言:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>目标网站:</source>
        <translation>Target sites:</translation>
    </message>
    <message>
        <source>使用系统证书</source>
        <translation>The system's certificates</translation>
    </message>
    <message>
        <source>不验证 TLS 代理的证书</source>
        <translation>Do not verify TLS proxies' certificates</translation>
    </message>
    <message>
        <source>TLS 代理证书:</source>
        <translation>TLS proxy certificates:</translation>
    </message>
    <message>
        <source>无法读取 TLS 代理证书文件“%1”。</source>
        <translation>The TLS proxy certificate file “%1” cannot be read.</translation>
    </message>
    <message>
        <source>请至少选择一种检测协议。</source>
        <translation>Select at least one protocol to test.</translation>
    </message>
    <message>
        <source>评判网址必须是 http 或 https 网址，例如 http://主机:端口/。</source>
        <translation>The judge URL must be an http or https URL, such as http://host:port/.</translation>
    </message>
    <message>
        <source>测试网址必须是 http 网址，例如 http://主机:端口/路径。</source>
        <translation>The test URL must be an http URL, such as http://host:port/path.</translation>
    </message>
    <message>
        <source>HTTPS 测试服务器必须写作“主机”或“主机:端口”，例如 www.example.com:443。</source>
        <translation>The HTTPS test server must be written as "host" or "host:port", such as www.example.com:443.</translation>
    </message>
    <message>
        <source>无法使用位置数据库“%1”：%2</source>
        <translation>Cannot use the location database "%1": %2</translation>
    </message>
    <message>
        <source>查询服务器必须写作“主机”或“主机:端口”。</source>
        <translation>The lookup server must be written as "host" or "host:port".</translation>
    </message>
</context>
<context>
    <name>korvel::MainFrame</name>
    <message>
        <source>测试没有开始</source>
        <translation>The test did not start</translation>
    </message>
    <message>
        <source>仍然开始测试吗？</source>
        <translation>Start the test anyway?</translation>
    </message>
    <message>
        <source>无法直接打开测试网页 %1：%2。测试网页打不开时，每个代理都会失败。</source>
        <translation>The test page %1 cannot be opened directly: %2. While it cannot be reached, every proxy fails.</translation>
    </message>
    <message>
        <source>正在检查测试网页…</source>
        <translation>Checking the test page…</translation>
    </message>
    <message>
        <source>未命名%1 — Korvel</source>
        <translation>Untitled%1 — Korvel</translation>
    </message>
    <message>
        <source>%1%2 — Korvel</source>
        <translation>%1%2 — Korvel</translation>
    </message>
    <message>
        <source>测试已停止：已测 %1 / %2 个（%3%）</source>
        <translation>Test stopped: %1 of %2 checked (%3%)</translation>
    </message>
    <message>
        <source>正在停止… %1</source>
        <translation>Stopping… %1</translation>
    </message>
    <message>
        <source>正在停止…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>Korvel</source>
        <translation>Korvel</translation>
    </message>
</context>
<context>
    <name>korvel::CheckRun</name>
    <message>
        <source>评判服务器没有回答（%1），本次测试的匿名度未知</source>
        <translation>The judge did not answer (%1); anonymity is unknown for this run</translation>
    </message>
    <message>
        <source>测试服务器“%1”不是“主机”或“主机:端口”，测试没有开始</source>
        <translation>The test server "%1" is not "host" or "host:port"; the test did not start</translation>
    </message>
    <message>
        <source>HTTPS 测试服务器“%1”不是“主机”或“主机:端口”，测试没有开始</source>
        <translation>The HTTPS test server "%1" is not "host" or "host:port"; the test did not start</translation>
    </message>
    <message>
        <source>证书文件“%1”无法读取，测试没有开始</source>
        <translation>The certificate file "%1" cannot be read; the test did not start</translation>
    </message>
    <message>
        <source>查询服务器“%1”不是“主机”或“主机:端口”，测试没有开始</source>
        <translation>The lookup server "%1" is not "host" or "host:port"; the test did not start</translation>
    </message>
    <message>
        <source>测试网址“%1”不是 http 网址，测试没有开始</source>
        <translation>The test URL "%1" is not an http URL; the test did not start</translation>
    </message>
    <message>
        <source>评判网址“%1”不是 http 或 https 网址，测试没有开始</source>
        <translation>The judge URL "%1" is not an http or https URL; the test did not start</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>回复不是评判页面（HTTP %1）</source>
        <translation>the reply is not the judge&apos;s page (HTTP %1)</translation>
    </message>
    <message>
        <source>测试完成</source>
        <translation>Test finished</translation>
    </message>
    <message>
        <source>测试进度:%1%</source>
        <translation>Test progress: %1%</translation>
    </message>
</context>
<context>
    <name>LocationDatabase</name>
    <message>
        <source>无法使用位置数据库 %1：%2</source>
        <translation>Cannot use the location database %1: %2</translation>
    </message>
    <message>
        <source>未指定位置数据库文件</source>
        <translation>No location database file is set</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>The file does not exist</translation>
    </message>
    <message>
        <source>这不是普通文件</source>
        <translation>This is not a regular file</translation>
    </message>
    <message>
        <source>无法打开文件（%1）</source>
        <translation>Cannot open the file (%1)</translation>
    </message>
    <message>
        <source>文件太短，不是位置数据库</source>
        <translation>The file is too short to be a location database</translation>
    </message>
    <message>
        <source>无法读取文件（%1）</source>
        <translation>Cannot read the file (%1)</translation>
    </message>
    <message>
        <source>文件头长度不对，文件已损坏或不是位置数据库</source>
        <translation>The header length is wrong: the file is damaged or not a location database</translation>
    </message>
    <message>
        <source>文件头不是有效的 JSON，文件已损坏或不是位置数据库</source>
        <translation>The header is not valid JSON: the file is damaged or not a location database</translation>
    </message>
    <message>
        <source>文件大小与文件头不符，文件已损坏或不完整</source>
        <translation>The file size does not match its header: the file is damaged or incomplete</translation>
    </message>
    <message>
        <source>节点数与文件大小不符，文件已损坏</source>
        <translation>The node count does not match the file size: the file is damaged</translation>
    </message>
    <message>
        <source>文件头没有说明 IP 版本，文件已损坏或不是位置数据库</source>
        <translation>The header names no IP version: the file is damaged or not a location database</translation>
    </message>
    <message>
        <source>文件头没有字段表，文件已损坏或不是位置数据库</source>
        <translation>The header has no field list: the file is damaged or not a location database</translation>
    </message>
    <message>
        <source>数据库没有中文（CN）数据</source>
        <translation>The database has no Chinese (CN) data</translation>
    </message>
    <message>
        <source>数据库缺少字段 %1</source>
        <translation>The database lacks the field %1</translation>
    </message>
    <message>
        <source>位置数据库 %1 有损坏的记录，%2 次查询没有结果</source>
        <translation>The location database %1 has damaged records; %2 lookups found nothing</translation>
    </message>
</context>
<context>
    <name>Columns</name>
    <message>
        <source>本地地址</source>
        <translation>Local address</translation>
    </message>
    <message>
        <source>响应超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>在线率</source>
        <translation>Uptime</translation>
    </message>
    <message>
        <source>上次检测</source>
        <translation>Last checked</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>连接被拒</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>代理拒绝</source>
        <translation>proxy refused</translation>
    </message>
    <message>
        <source>TLS 失败</source>
        <translation>TLS failed</translation>
    </message>
    <message>
        <source>未询问</source>
        <translation>not asked</translation>
    </message>
    <message>
        <source>可达 %1 ms</source>
        <translation>Reached %1 ms</translation>
    </message>
    <message>
        <source>内容不符 (%1)</source>
        <translation>No match (%1)</translation>
    </message>
    <message>
        <source>被拒 (%1)</source>
        <translation>Blocked (%1)</translation>
    </message>
    <message>
        <source>失败 (%1)</source>
        <translation>Failed (%1)</translation>
    </message>
    <message>
        <source>可用</source>
        <translation>Works</translation>
    </message>
    <message>
        <source>内容不符</source>
        <translation>Content mismatch</translation>
    </message>
    <message>
        <source>需要认证</source>
        <translation>Login required</translation>
    </message>
    <message>
        <source>认证失败</source>
        <translation>Login refused</translation>
    </message>
    <message>
        <source>拒绝连接</source>
        <translation>Refused</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>网关错误</source>
        <translation>Bad gateway</translation>
    </message>
    <message>
        <source>回复异常</source>
        <translation>HTTP error</translation>
    </message>
    <message>
        <source>协议不符</source>
        <translation>Not a proxy</translation>
    </message>
    <message>
        <source>地址无效</source>
        <translation>Invalid address</translation>
    </message>
    <message>
        <source>TLS 代理</source>
        <translation>TLS proxy</translation>
    </message>
    <message>
        <source>证书无效</source>
        <translation>Bad certificate</translation>
    </message>
    <message>
        <source>透明</source>
        <translation>Transparent</translation>
    </message>
    <message>
        <source>匿名</source>
        <translation>Anonymous</translation>
    </message>
    <message>
        <source>高匿</source>
        <translation>Elite</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>端口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>国家</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>省份</source>
        <translation>Province</translation>
    </message>
    <message>
        <source>城市</source>
        <translation>City</translation>
    </message>
    <message>
        <source>延迟</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>协议</source>
        <translation>Protocols</translation>
    </message>
    <message>
        <source>匿名度</source>
        <translation>Anonymity</translation>
    </message>
    <message>
        <source>出口IP</source>
        <translation>Exit IP</translation>
    </message>
</context>
<context>
    <name>CsvList</name>
    <message>
        <source>引号后面应是逗号或行尾</source>
        <translation>a quote must be followed by a comma or the end of the line</translation>
    </message>
    <message>
        <source>没有加引号的单元格里有引号</source>
        <translation>a quote inside a cell that is not quoted</translation>
    </message>
    <message>
        <source>第 %1 行：引号没有闭合</source>
        <translation>line %1: a quote is not closed</translation>
    </message>
    <message>
        <source>第 %1 行：%2</source>
        <translation>line %1: %2</translation>
    </message>
    <message>
        <source>第 %1 行不是 CSV 列表的标题行：没有认得出的列名</source>
        <translation>line %1 is not the header line of a CSV list: no known column name</translation>
    </message>
</context>
<context>
    <name>IoResult</name>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
</context>
<context>
    <name>JsonList</name>
    <message>
        <source>第 %1 行不是一个 JSON 对象</source>
        <translation>line %1 is not a JSON object</translation>
    </message>
</context>
<context>
    <name>ListFile</name>
    <message>
        <source>这是一个文件夹，不是文件</source>
        <translation>This is a folder, not a file</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>The file does not exist</translation>
    </message>
    <message>
        <source>文件夹不存在</source>
        <translation>The folder does not exist</translation>
    </message>
    <message>
        <source>没有访问权限</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>无法打开文件（%1）</source>
        <translation>Cannot open the file (%1)</translation>
    </message>
    <message>
        <source>这不是普通文件</source>
        <translation>This is not a regular file</translation>
    </message>
    <message>
        <source>不支持的文件类型</source>
        <translation>Unsupported file type</translation>
    </message>
    <message>
        <source>写入文件时出错：%1</source>
        <translation>Error writing the file: %1</translation>
    </message>
    <message>
        <source>无法保存文件：%1</source>
        <translation>Cannot save the file: %1</translation>
    </message>
</context>
<context>
    <name>ListIo</name>
    <message>
        <source>第 %1 行超过 %2 KiB，不是代理列表的一行</source>
        <translation>line %1 is longer than %2 KiB and is not a line of a proxy list</translation>
    </message>
    <message>
        <source>读取文件时出错：%1</source>
        <translation>Error reading the file: %1</translation>
    </message>
    <message>
        <source>写入文件时出错：%1</source>
        <translation>Error writing the file: %1</translation>
    </message>
</context>
<context>
    <name>TableArchive</name>
    <message>
        <source>字符串长度溢出（%1 个字符）</source>
        <translation>A string length overflows (%1 characters)</translation>
    </message>
    <message>
        <source>字符串长度（%1 字节）超出文件剩余的大小</source>
        <translation>A string length (%1 bytes) exceeds what is left of the file</translation>
    </message>
    <message>
        <source>文件意外结束</source>
        <translation>Unexpected end of file</translation>
    </message>
    <message>
        <source>读取文件时出错：%1</source>
        <translation>Error reading the file: %1</translation>
    </message>
    <message>
        <source>写入文件时出错：%1</source>
        <translation>Error writing the file: %1</translation>
    </message>
    <message>
        <source>文件已损坏：声明了 %1 行，文件容纳不下</source>
        <translation>The file is damaged: it declares %1 rows, more than it can hold</translation>
    </message>
</context>
<context>
    <name>TextList</name>
    <message>
        <source>表中第 %1 行的方案或登录写不成文本列表的一行；CSV 文件或 JSON 行能保存它</source>
        <translation>Row %1 of the table has a scheme or login that a line of a text list cannot hold; a CSV file or JSON lines can save it</translation>
    </message>
</context>
<context>
    <name>korvel::AboutDialog</name>
    <message>
        <source>关于 Korvel</source>
        <translation>About Korvel</translation>
    </message>
    <message>
        <source>Korvel，%1 版</source>
        <translation>Korvel, version %1</translation>
    </message>
    <message>
        <source>%1，版权所有 © 2026 Halvane</source>
        <translation>%1, Copyright © 2026 Halvane</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>korvel::FilterBar</name>
    <message>
        <source>搜索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>可用</source>
        <translation>Working</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>未测</source>
        <translation>Not checked</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>任意</source>
        <translation>Any</translation>
    </message>
    <message>
        <source>协议</source>
        <translation>Protocols</translation>
    </message>
    <message>
        <source>匿名度</source>
        <translation>Anonymity</translation>
    </message>
    <message>
        <source>国家</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>最大延迟</source>
        <translation>Max delay</translation>
    </message>
    <message>
        <source>可达网站</source>
        <translation>Reaches site</translation>
    </message>
    <message>
        <source>毫秒</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>MainToolBar</name>
    <message>
        <source>工具栏</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>清除超时</source>
        <translation>Clear Timeouts</translation>
    </message>
    <message>
        <source>统计</source>
        <translation>Statistics</translation>
    </message>
</context>
<context>
    <name>korvel::RowCommands</name>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>复制为表格</source>
        <translation>Copy as Table</translation>
    </message>
    <message>
        <source>粘贴</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>测试所选</source>
        <translation>Test Selected</translation>
    </message>
    <message>
        <source>无法复制所选的代理：%1</source>
        <translation>Cannot copy the selected proxies: %1</translation>
    </message>
    <message>
        <source>无法读取剪贴板中的代理：%1</source>
        <translation>Cannot read the proxies on the clipboard: %1</translation>
    </message>
    <message>
        <source>已读入的 %1 行保留在表中。</source>
        <translation>The %1 rows read so far stay in the table.</translation>
    </message>
</context>
<context>
    <name>korvel::StatisticsPanel</name>
    <message>
        <source>可达网站</source>
        <translation>Sites reached</translation>
    </message>
    <message>
        <source>统计图已保存为“%1”。</source>
        <translation>The statistics were saved as "%1".</translation>
    </message>
    <message>
        <source>korvel-统计-%1.png</source>
        <translation>korvel-statistics-%1.png</translation>
    </message>
    <message>
        <source>总数 %1，可用 %2，失败 %3，未测 %4</source>
        <translation>%1 in all, %2 working, %3 failed, %4 not checked</translation>
    </message>
    <message>
        <source>Korvel 统计</source>
        <translation>Korvel statistics</translation>
    </message>
    <message>
        <source>有响应</source>
        <translation>Answered</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>延迟分布</source>
        <translation>Delays</translation>
    </message>
    <message>
        <source>可用代理最多的国家</source>
        <translation>Countries with most working proxies</translation>
    </message>
    <message>
        <source>无法写入 PNG 图片</source>
        <translation>Cannot write the PNG image</translation>
    </message>
    <message>
        <source>无法导出图片“%1”：%2</source>
        <translation>Cannot export the image "%1": %2</translation>
    </message>
    <message>
        <source>未测</source>
        <translation>Not checked</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export Image</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>协议</source>
        <translation>Protocols</translation>
    </message>
    <message>
        <source>匿名度</source>
        <translation>Anonymity</translation>
    </message>
</context>
<context>
    <name>korvel::StatusPanes</name>
    <message>
        <source>总数 %1</source>
        <translation>Total %1</translation>
    </message>
    <message>
        <source>可用 %1</source>
        <translation>Working %1</translation>
    </message>
    <message>
        <source>失败 %1</source>
        <translation>Failed %1</translation>
    </message>
    <message>
        <source>未测 %1</source>
        <translation>Not checked %1</translation>
    </message>
    <message>
        <source>已显示 %1</source>
        <translation>Shown %1</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
</context>
<context>
    <name>ListRow</name>
    <message>
        <source>第 %1 行：%2 不是有效的数字</source>
        <translation>line %1: %2 is not a valid number</translation>
    </message>
    <message>
        <source>第 %1 行：%2 的值无法识别</source>
        <translation>line %1: the value of %2 is not recognised</translation>
    </message>
</context>
<context>
    <name>korvel::UrlImport</name>
    <message>
        <source>正在从网址 %1 下载列表，请等它完成后再导入。</source>
        <translation>A list is being downloaded from %1; wait until it is done before importing another.</translation>
    </message>
    <message>
        <source>正在下载 %1 …</source>
        <translation>Downloading %1 …</translation>
    </message>
    <message>
        <source>无法从网址 %1 导入列表：%2</source>
        <translation>Cannot import the list from %1: %2</translation>
    </message>
    <message>
        <source>已读入的 %1 行已加入表中。</source>
        <translation>The %1 rows read were added to the table.</translation>
    </message>
</context>
<context>
    <name>ListFetch</name>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>服务器回复 HTTP %1</source>
        <translation>The server answered HTTP %1</translation>
    </message>
    <message>
        <source>无法连接到服务器：连接被拒绝</source>
        <translation>Cannot connect to the server: connection refused</translation>
    </message>
    <message>
        <source>无法连接到服务器</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>列表超过大小上限（%1）</source>
        <translation>The list is larger than the limit (%1)</translation>
    </message>
    <message>
        <source>无法解析服务器的主机名</source>
        <translation>Cannot resolve the server's host name</translation>
    </message>
    <message>
        <source>无法解析代理服务器的主机名</source>
        <translation>Cannot resolve the proxy server's host name</translation>
    </message>
    <message>
        <source>下载超时（%1 秒内未完成）</source>
        <translation>The download timed out (not finished within %1 s)</translation>
    </message>
    <message>
        <source>服务器证书验证失败</source>
        <translation>The server's certificate could not be verified</translation>
    </message>
    <message>
        <source>无法读取 CA 证书文件</source>
        <translation>Cannot read the CA certificate file</translation>
    </message>
    <message>
        <source>TLS 握手失败</source>
        <translation>The TLS handshake failed</translation>
    </message>
    <message>
        <source>服务器重定向到 http 和 https 以外的协议，已拒绝</source>
        <translation>The server redirected to a scheme other than http and https; refused</translation>
    </message>
    <message>
        <source>重定向次数过多</source>
        <translation>Too many redirects</translation>
    </message>
    <message>
        <source>下载已取消</source>
        <translation>The download was cancelled</translation>
    </message>
    <message>
        <source>服务器没有回复</source>
        <translation>The server sent no reply</translation>
    </message>
    <message>
        <source>无法解压服务器发来的数据</source>
        <translation>Cannot decompress what the server sent</translation>
    </message>
    <message>
        <source>网址格式不正确</source>
        <translation>The URL is not well formed</translation>
    </message>
    <message>
        <source>下载失败（%1）</source>
        <translation>The download failed (%1)</translation>
    </message>
    <message>
        <source>只支持 http 和 https 网址</source>
        <translation>Only http and https URLs are supported</translation>
    </message>
    <message>
        <source>无法开始下载</source>
        <translation>Cannot start the download</translation>
    </message>
</context>
<context>
    <name>PoolFile</name>
    <message>
        <source>代理池文件已满（磁盘空间不足或超出大小上限）</source>
        <translation>The pool file is full (no disk space left, or over its size limit)</translation>
    </message>
    <message>
        <source>代理池文件正被其他程序占用</source>
        <translation>The pool file is in use by another program</translation>
    </message>
    <message>
        <source>代理池文件出错：%1</source>
        <translation>Error in the pool file: %1</translation>
    </message>
    <message>
        <source>不是文件</source>
        <translation>Not a file</translation>
    </message>
    <message>
        <source>不是 SQLite 数据库，也就不是代理池</source>
        <translation>Not a SQLite database, so not a pool</translation>
    </message>
    <message>
        <source>是 SQLite 数据库，但不是 Korvel 的代理池</source>
        <translation>A SQLite database, but not a Korvel pool</translation>
    </message>
    <message>
        <source>由较新版本的 Korvel 创建（格式版本 %1，本版本最高只能读取 %2），未作改动</source>
        <translation>Made by a newer Korvel (format version %1; this version reads up to %2); left untouched</translation>
    </message>
</context>
<context>
    <name>PgPool</name>
    <message>
        <source>无法连接代理池服务器：%1</source>
        <translation>Cannot connect to the pool server: %1</translation>
    </message>
    <message>
        <source>与代理池服务器的连接中断：%1</source>
        <translation>The connection to the pool server was lost: %1</translation>
    </message>
    <message>
        <source>代理池服务器的磁盘已满：%1</source>
        <translation>The pool server&apos;s disk is full: %1</translation>
    </message>
    <message>
        <source>代理池正被其他程序占用：%1</source>
        <translation>The pool is in use by another program: %1</translation>
    </message>
    <message>
        <source>代理池只能读取：%1</source>
        <translation>The pool can only be read: %1</translation>
    </message>
    <message>
        <source>代理池服务器的语句超时：%1</source>
        <translation>A statement timed out on the pool server: %1</translation>
    </message>
    <message>
        <source>代理池服务器出错：%1</source>
        <translation>Error on the pool server: %1</translation>
    </message>
    <message>
        <source>代理池数据库已损坏：%1</source>
        <translation>The pool database is damaged: %1</translation>
    </message>
    <message>
        <source>数据库中已有其他表，不是 Korvel 的代理池，未作改动</source>
        <translation>The database holds other tables, so it is not a Korvel pool; left untouched</translation>
    </message>
    <message>
        <source>数据库中已有其他表，不是 Korvel 的代理池</source>
        <translation>The database holds other tables, so it is not a Korvel pool</translation>
    </message>
    <message>
        <source>还不是代理池（数据库是空的）</source>
        <translation>Not a pool yet (the database is empty)</translation>
    </message>
</context>
<context>
    <name>korvel::PoolSession</name>
    <message>
        <source>文件不存在</source>
        <translation>The file does not exist</translation>
    </message>
    <message>
        <source>无法把结果写入代理池“%1”：%2</source>
        <translation>Cannot write the results to the pool "%1": %2</translation>
    </message>
</context>
<context>
    <name>RowProblems</name>
    <message>
        <source>只有地址，没有端口</source>
        <translation>An address and no port</translation>
    </message>
    <message>
        <source>修正 %1 行</source>
        <translation>Mend %1 Rows</translation>
    </message>
    <message>
        <source>去除这 %1 行</source>
        <translation>Remove These %1 Rows</translation>
    </message>
    <message>
        <source>有 %1 行写法不规范，修正后可以测试：%2。</source>
        <translation>%1 rows can be tested once mended: %2.</translation>
    </message>
    <message>
        <source>有 %1 行不是代理：%2。</source>
        <translation>%1 rows are not proxies: %2. </translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>端口后面有注释</source>
        <translation>A note after the port</translation>
    </message>
    <message>
        <source>带注释</source>
        <translation>with a note</translation>
    </message>
    <message>
        <source>地址和端口之间是空格，不是冒号</source>
        <translation>Spaces, not a colon, between the address and the port</translation>
    </message>
    <message>
        <source>以空格分隔</source>
        <translation>separated by spaces</translation>
    </message>
    <message>
        <source>地址或端口两边有空格</source>
        <translation>Spaces around the address or the port</translation>
    </message>
    <message>
        <source>多余空格</source>
        <translation>extra spaces</translation>
    </message>
    <message>
        <source>端口不是 1 到 65535 之间的数字</source>
        <translation>The port is not a number from 1 to 65535</translation>
    </message>
    <message>
        <source>端口无效</source>
        <translation>bad port</translation>
    </message>
    <message>
        <source>地址不是 IP 地址或主机名</source>
        <translation>The address is neither an IP address nor a host name</translation>
    </message>
    <message>
        <source>地址无效</source>
        <translation>bad address</translation>
    </message>
    <message>
        <source>缺少端口</source>
        <translation>no port</translation>
    </message>
    <message>
        <source>注释行，不是代理</source>
        <translation>A comment line, not a proxy</translation>
    </message>
    <message>
        <source>注释</source>
        <translation>comment</translation>
    </message>
    <message>
        <source>空行：没有地址和端口</source>
        <translation>A blank line: no address and no port</translation>
    </message>
    <message>
        <source>空行</source>
        <translation>blank</translation>
    </message>
</context>
<context>
    <name>korvel::RowRemovals</name>
    <message>
        <source>已恢复 %1 行</source>
        <translation>%1 rows brought back</translation>
    </message>
    <message>
        <source>%1：没有要删除的行</source>
        <translation>%1: no rows to delete</translation>
    </message>
    <message>
        <source>%1：删除了 %2 行（Ctrl+Z 撤消）</source>
        <translation>%1: %2 rows deleted (Ctrl+Z undoes)</translation>
    </message>
    <message>
        <source>已修正 %1 行（Ctrl+Z 撤消）</source>
        <translation>%1 rows mended (Ctrl+Z undoes)</translation>
    </message>
    <message>
        <source>去除不是代理的行</source>
        <translation>Remove rows that are no proxies</translation>
    </message>
    <message>
        <source>去除重复</source>
        <translation>Remove Duplicates</translation>
    </message>
    <message>
        <source>清除无效</source>
        <translation>Clear Invalid</translation>
    </message>
    <message>
        <source>清除不可用</source>
        <translation>Clear Unusable</translation>
    </message>
    <message>
        <source>清除超时</source>
        <translation>Clear Timeouts</translation>
    </message>
</context>
<context>
    <name>korvel::TargetsField</name>
    <message>
        <source>名称只能由字母、数字、“.”、“_”和“-”组成，最多 %1 个字符</source>
        <translation>a name holds only letters, digits, “.”, “_” and “-”, at most %1 of them</translation>
    </message>
    <message>
        <source>网址必须是 http 或 https 网址</source>
        <translation>the URL must be an http or https URL</translation>
    </message>
    <message>
        <source>只能使用 match、regex、status、method、body、header 和 speed</source>
        <translation>only match, regex, status, method, body, header and speed can be used</translation>
    </message>
    <message>
        <source>status 必须是 100 到 599 之间的状态码，或写作“低-高”</source>
        <translation>status must be a status from 100 to 599, or “low-high”</translation>
    </message>
    <message>
        <source>正则表达式无效</source>
        <translation>the regular expression is not valid</translation>
    </message>
    <message>
        <source>正则表达式超过 %1 个字符</source>
        <translation>the regular expression is longer than %1 characters</translation>
    </message>
    <message>
        <source>method 只能是 GET 或 POST</source>
        <translation>method can only be GET or POST</translation>
    </message>
    <message>
        <source>body 需要 method=POST</source>
        <translation>body needs method=POST</translation>
    </message>
    <message>
        <source>header 必须写作“名称: 值”</source>
        <translation>header must be written “Name: value”</translation>
    </message>
    <message>
        <source>名称重复</source>
        <translation>the name is used twice</translation>
    </message>
    <message>
        <source>最多 %1 个目标网站</source>
        <translation>at most %1 target sites</translation>
    </message>
    <message>
        <source>只能有一个测速网页</source>
        <translation>only one target can be the speed page</translation>
    </message>
    <message>
        <source>无法使用</source>
        <translation>not usable</translation>
    </message>
    <message>
        <source>每行一个：名称=网址[,match=文字][,regex=正则表达式]</source>
        <translation>One a line: NAME=URL[,match=TEXT][,regex=PATTERN]</translation>
    </message>
    <message>
        <source>目标网站第 %1 行：%2</source>
        <translation>Target sites, line %1: %2</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainMenu</name>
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
    <name>korvel::CSettingDialog</name>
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
    <message>
        <source>请输入一个介于 %1 和 %2 之间的整数。</source>
        <translation>Enter a whole number from %1 to %2.</translation>
    </message>
</context>
<context>
    <name>korvel::CKorvelMainFrame</name>
    <message>
        <source>Korvel</source>
        <translation>Korvel</translation>
    </message>
</context>
</TS>

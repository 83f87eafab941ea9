<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>KvFontTab</name>
    <message>
        <source>Cmd</source>
        <translation>命令</translation>
    </message>
    <message>
        <source>Para</source>
        <translation>参数</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Download Refused: row %1 has %2 &quot;%3&quot; as the settings file held it, as text; edit the cell to send it</source>
        <translation>拒绝下载：第 %1 行的%2“%3”是设置文件中保存的文本；请编辑该单元格后再发送</translation>
    </message>
    <message>
        <source>Download Refused: row %1 has no hexadecimal %2 (&quot;%3&quot;)</source>
        <translation>拒绝下载：第 %1 行的%2不是十六进制数（“%3”）</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Font Refused: no &quot;(HEX)&quot; address at the start of %1</source>
        <translation>拒绝字库：%1 的文件名开头没有“(HEX)”地址</translation>
    </message>
</context>
<context>
    <name>KvLineTab</name>
    <message>
        <source>How the printer is attached</source>
        <translation>打印机的连接方式</translation>
    </message>
    <message>
        <source>net</source>
        <translation>网络</translation>
    </message>
    <message>
        <source>com</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>usb</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>ADDRESS[:PORT], serial port or device path</source>
        <translation>地址[:端口]、串口或设备路径</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Add found printers</source>
        <translation>添加搜索到的打印机</translation>
    </message>
    <message>
        <source>Add serial ports</source>
        <translation>添加串口</translation>
    </message>
    <message>
        <source>Add USB ports</source>
        <translation>添加USB端口</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Test all</source>
        <translation>全部测试</translation>
    </message>
    <message>
        <source>Update all</source>
        <translation>全部升级</translation>
    </message>
    <message>
        <source>Download fonts to all</source>
        <translation>全部下载字库</translation>
    </message>
    <message>
        <source>Retry failed</source>
        <translation>重试失败项</translation>
    </message>
    <message>
        <source>Identify printers first</source>
        <translation>先识别打印机</translation>
    </message>
    <message>
        <source>Ask each printer its identification before an update or a font download, and record it</source>
        <translation>升级或下载字库前先询问每台打印机的标识并记录</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Identification</source>
        <translation>标识</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>Checked rows run in the next operation</source>
        <translation>勾选的行参与下一次操作</translation>
    </message>
    <message>
        <source>Printer Not Added: %1</source>
        <translation>未添加打印机：%1</translation>
    </message>
    <message>
        <source>Printer Not Added: %1 %2 is listed already</source>
        <translation>未添加打印机：%1 %2 已在列表中</translation>
    </message>
    <message>
        <source>Download Refused: the Font tab lists no font file</source>
        <translation>拒绝下载：字库页没有字库文件</translation>
    </message>
    <message>
        <source>No failed printer to run again</source>
        <translation>没有需要重试的失败打印机</translation>
    </message>
    <message>
        <source>No printer checked to run</source>
        <translation>没有勾选要运行的打印机</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>等待</translation>
    </message>
    <message>
        <source>Identifying</source>
        <translation>识别中</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>运行中</translation>
    </message>
    <message>
        <source>Succeeded</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>Not run</source>
        <translation>未运行</translation>
    </message>
    <message>
        <source>%1 succeeded, %2 failed, %3 cancelled · %4</source>
        <translation>成功 %1，失败 %2，取消 %3 · %4</translation>
    </message>
    <message>
        <source>Restarting</source>
        <translation>正在重启</translation>
    </message>
    <message>
        <source>Refused</source>
        <translation>已拒绝</translation>
    </message>
    <message>
        <source>Choose a package manifest, then identify every checked printer and write the package only where it belongs</source>
        <translation>选择固件包清单，然后识别每台勾选的打印机，只在固件包适用的打印机上写入</translation>
    </message>
    <message>
        <source>Apply package…</source>
        <translation>应用固件包…</translation>
    </message>
    <message>
        <source>Choose a package manifest and say what applying it to every checked printer would do; nothing is written</source>
        <translation>选择固件包清单，说明应用到每台勾选的打印机时会做什么；不写入任何内容</translation>
    </message>
    <message>
        <source>Check package…</source>
        <translation>检查固件包…</translation>
    </message>
    <message>
        <source>Would write</source>
        <translation>将写入</translation>
    </message>
    <message>
        <source>Unchanged</source>
        <translation>未变更</translation>
    </message>
    <message>
        <source>Written (fonts not verified)</source>
        <translation>已写入（字库未校验）</translation>
    </message>
    <message>
        <source>Verified</source>
        <translation>已确认</translation>
    </message>
    <message>
        <source>Refused (model)</source>
        <translation>已拒绝（型号）</translation>
    </message>
    <message>
        <source>Refused (downgrade)</source>
        <translation>已拒绝（降级）</translation>
    </message>
    <message>
        <source>Refused (requires)</source>
        <translation>已拒绝（版本过低）</translation>
    </message>
    <message>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <source>%1 would write, %2 unchanged, %3 refused, %4 failed, %5 cancelled · %6</source>
        <translation>将写入 %1，未变更 %2，拒绝 %3，失败 %4，取消 %5 · %6</translation>
    </message>
    <message>
        <source>%1 verified, %2 unchanged</source>
        <translation>已确认 %1，未变更 %2</translation>
    </message>
    <message>
        <source>%1 verified, %2 written (fonts not verified), %3 unchanged</source>
        <translation>已确认 %1，已写入（字库未校验）%2，未变更 %3</translation>
    </message>
    <message>
        <source>%1, %2 refused, %3 failed, %4 cancelled · %5</source>
        <translation>%1，拒绝 %2，失败 %3，取消 %4 · %5</translation>
    </message>
</context>
<context>
    <name>KvOperationOutcome</name>
    <message>
        <source>Communication Test</source>
        <translation>通讯测试</translation>
    </message>
    <message>
        <source>Stop at Boot</source>
        <translation>开机拦截</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>读取</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>Font Download</source>
        <translation>字库下载</translation>
    </message>
    <message>
        <source>%1 Cancelled at %2</source>
        <translation>%1已取消，进度 %2</translation>
    </message>
    <message>
        <source>%1 Cancelled</source>
        <translation>%1已取消</translation>
    </message>
    <message>
        <source>Open Port Failed %1: %2</source>
        <translation>打开端口失败 %1：%2</translation>
    </message>
    <message>
        <source>%1 Failed at %2: %3</source>
        <translation>%1失败，进度 %2：%3</translation>
    </message>
    <message>
        <source>%1 Failed: %2</source>
        <translation>%1失败：%2</translation>
    </message>
    <message>
        <source>%1 Not Run: %2</source>
        <translation>%1未运行：%2</translation>
    </message>
    <message>
        <source>Warning: %1</source>
        <translation>警告：%1</translation>
    </message>
    <message>
        <source>Apply Package</source>
        <translation>应用固件包</translation>
    </message>
    <message>
        <source>Package Check: %1</source>
        <translation>固件包检查：%1</translation>
    </message>
    <message>
        <source>would write %1 over %2</source>
        <translation>将以 %1 替换 %2</translation>
    </message>
    <message>
        <source>Package Unchanged: %1</source>
        <translation>固件包未变更：%1</translation>
    </message>
    <message>
        <source>Package Written: the fonts were written, not verified</source>
        <translation>固件包已写入：字库已写入，未校验</translation>
    </message>
    <message>
        <source>Package Verified: the printer restarted as %1</source>
        <translation>固件包已确认：打印机重启后为 %1</translation>
    </message>
    <message>
        <source>Package Verified: the fonts read back as written</source>
        <translation>固件包已确认：字库回读与写入一致</translation>
    </message>
    <message>
        <source>%1 Refused: %2</source>
        <translation>%1 已拒绝：%2</translation>
    </message>
</context>
<context>
    <name>KvPackageView</name>
    <message>
        <source>Name: %1</source>
        <translation>名称：%1</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>版本：%1</translation>
    </message>
    <message>
        <source>Models: %1</source>
        <translation>型号：%1</translation>
    </message>
    <message>
        <source>Requires at least: %1</source>
        <translation>最低需要版本：%1</translation>
    </message>
    <message>
        <source>    SHA-256: %1</source>
        <translation>    SHA-256：%1</translation>
    </message>
    <message>
        <source>Image: %1</source>
        <translation>固件：%1</translation>
    </message>
    <message>
        <source>Font at %1: %2</source>
        <translation>字库 %1：%2</translation>
    </message>
    <message>
        <source>Fonts read back after writing: yes</source>
        <translation>写入后回读字库：是</translation>
    </message>
    <message>
        <source>Fonts read back after writing: no</source>
        <translation>写入后回读字库：否</translation>
    </message>
    <message>
        <source>Identification pattern: %1</source>
        <translation>识别模式：%1</translation>
    </message>
    <message>
        <source>Notes: %1</source>
        <translation>说明：%1</translation>
    </message>
    <message>
        <source>Select Package</source>
        <translation>选择固件包</translation>
    </message>
    <message>
        <source>Package manifest (*.json);;All File(*.*)</source>
        <translation>固件包清单(*.json);;所有文件(*.*)</translation>
    </message>
    <message>
        <source>Package Refused: %1</source>
        <translation>固件包已拒绝：%1</translation>
    </message>
</context>
<context>
    <name>KvPortPanel</name>
    <message>
        <source>Port Refused: network port %1 is not from 0 to 65535</source>
        <translation>端口被拒绝：网络端口 %1 不在 0 到 65535 之间</translation>
    </message>
    <message>
        <source>COM port name</source>
        <translation>串口名称</translation>
    </message>
    <message>
        <source>network address</source>
        <translation>网络地址</translation>
    </message>
    <message>
        <source>USB device path</source>
        <translation>USB设备路径</translation>
    </message>
    <message>
        <source>Open Port Failed %1: %2</source>
        <translation>打开端口失败 %1：%2</translation>
    </message>
</context>
<context>
    <name>ParaDialog</name>
    <message>
        <source>ParaDialog</source>
        <translation>参数</translation>
    </message>
    <message>
        <source>Cmd</source>
        <translation>命令</translation>
    </message>
    <message>
        <source>0x2c</source>
        <translation>0x2c</translation>
    </message>
    <message>
        <source>Para</source>
        <translation>参数</translation>
    </message>
    <message>
        <source>0x0</source>
        <translation>0x0</translation>
    </message>
    <message>
        <source>Len</source>
        <translation>长度</translation>
    </message>
    <message>
        <source>0x100</source>
        <translation>0x100</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>Corvane</source>
        <translation>Corvane</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>COM</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>StartBaudrate</source>
        <translation>起始波特率</translation>
    </message>
    <message>
        <source>UpdateBaudrate</source>
        <translation>升级波特率</translation>
    </message>
    <message>
        <source>NET</source>
        <translation>网络</translation>
    </message>
    <message>
        <source>5100</source>
        <translation>5100</translation>
    </message>
    <message>
        <source>SEARCH</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>USB</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>Proto</source>
        <translation>协议</translation>
    </message>
    <message>
        <source>ProtoHead</source>
        <translation>协议头</translation>
    </message>
    <message>
        <source>PacketSize</source>
        <translation>包大小</translation>
    </message>
    <message>
        <source>WindowCount</source>
        <translation>窗口数</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>测试</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>读取</translation>
    </message>
    <message>
        <source>Boot</source>
        <translation>开机拦截</translation>
    </message>
    <message>
        <source>Program</source>
        <translation>程序</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>字库</translation>
    </message>
    <message>
        <source>＋</source>
        <translation>＋</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>↑</source>
        <translation>↑</translation>
    </message>
    <message>
        <source>↓</source>
        <translation>↓</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;SimSun&apos;; font-size:9pt; font-weight:400; font-style:normal;&quot;&gt;
&lt;p style=&quot;-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;br /&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;style type=&quot;text/css&quot;&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=&quot; font-family:&apos;SimSun&apos;; font-size:9pt; font-weight:400; font-style:normal;&quot;&gt;
&lt;p style=&quot;-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;br /&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>The last operation failed: the status line beside says where and why</source>
        <translation>上一次操作失败：旁边的状态栏说明了失败的位置和原因</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>产线</translation>
    </message>
    <message>
        <source>switch the printer off and on now; Cancel stops</source>
        <translation>请现在关闭打印机再重新打开；按“取消”停止</translation>
    </message>
    <message>
        <source>Select Path</source>
        <translation>选择保存路径</translation>
    </message>
    <message>
        <source>Unable Save File</source>
        <translation>无法保存文件</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Settings Not Saved: %1 could not be written; close again to close without saving</source>
        <translation>设置未保存：无法写入 %1；再次关闭将不保存直接关闭</translation>
    </message>
    <message>
        <source>Choose a firmware package: its manifest names the image, the fonts and the printer models they are for</source>
        <translation>选择固件包：其清单列出固件、字库及适用的打印机型号</translation>
    </message>
    <message>
        <source>Package...</source>
        <translation>固件包...</translation>
    </message>
    <message>
        <source>No package chosen</source>
        <translation>未选择固件包</translation>
    </message>
    <message>
        <source>Identify the printer, then write the package only where it belongs and confirm it after the restart</source>
        <translation>识别打印机，只在固件包适用时写入，并在重启后确认</translation>
    </message>
    <message>
        <source>Apply Package</source>
        <translation>应用固件包</translation>
    </message>
</context>
<context>
    <name>WorkObject</name>
    <message>
        <source>Unable Open File</source>
        <translation>无法打开文件</translation>
    </message>
    <message>
        <source>Opening Port</source>
        <translation>正在打开端口</translation>
    </message>
    <message>
        <source>Open Port Success</source>
        <translation>打开端口成功</translation>
    </message>
    <message>
        <source>Open Port Failed</source>
        <translation>打开端口失败</translation>
    </message>
    <message>
        <source>Communicating...</source>
        <translation>正在通讯...</translation>
    </message>
    <message>
        <source>Find Printer</source>
        <translation>找到打印机</translation>
    </message>
    <message>
        <source>Communication Failed</source>
        <translation>通讯失败</translation>
    </message>
    <message>
        <source>Sending a...</source>
        <translation>正在发送 a...</translation>
    </message>
    <message>
        <source>Stoped at boot</source>
        <translation>已在开机时拦截</translation>
    </message>
    <message>
        <source>Read Success</source>
        <translation>读取成功</translation>
    </message>
    <message>
        <source>Download Success</source>
        <translation>下载成功</translation>
    </message>
    <message>
        <source>Update Success</source>
        <translation>升级成功</translation>
    </message>
    <message>
        <source>All File Download Success</source>
        <translation>全部文件下载成功</translation>
    </message>
    <message>
        <source>Waiting for the printer to restart...</source>
        <translation>正在等待打印机重启...</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AlbumAnalyze</name>
    <message>
        <source>正在分析相册信息...</source>
        <translation>Analyzing the album...</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=green&gt;%1 &lt;/font&gt;共有&lt;font color=green&gt; %2 &lt;/font&gt;页&lt;font color=green&gt; %3 &lt;/font&gt;张图片&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=green&gt;%1&lt;/font&gt;: pages&lt;font color=green&gt; %2&lt;/font&gt;, images&lt;font color=green&gt; %3&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>分析相册信息超时</source>
        <translation>Analyzing the album timed out</translation>
    </message>
</context>
<context>
    <name>AlbumControl</name>
    <message>
        <source>相册&lt;font color=red&gt; %1 &lt;/font&gt;没有地址，已跳过</source>
        <translation>Album&lt;font color=red&gt; %1 &lt;/font&gt;has no address; skipped</translation>
    </message>
    <message>
        <source>分析完成&lt;font color=green&gt; 1 &lt;/font&gt;个分页</source>
        <translation>Pages analyzed:&lt;font color=green&gt; 1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>分析完成&lt;font color=green&gt; %1 &lt;/font&gt;个分页，失败&lt;font color=red&gt; %2 &lt;/font&gt;个</source>
        <translation>Pages analyzed:&lt;font color=green&gt; %1&lt;/font&gt;, failed:&lt;font color=red&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>分析完成&lt;font color=green&gt; %1 &lt;/font&gt;个分页</source>
        <translation>Pages analyzed:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>连续&lt;font color=red&gt; %1 &lt;/font&gt;页没有图片，其后的&lt;font color=red&gt; %2 &lt;/font&gt;页不再读取</source>
        <translation>No images on&lt;font color=red&gt; %1 &lt;/font&gt;pages in a row; pages left unread after them:&lt;font color=red&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>连续&lt;font color=red&gt; %1 &lt;/font&gt;页只有已读过的图片，其后的&lt;font color=red&gt; %2 &lt;/font&gt;页不再读取</source>
        <translation>Only images seen before on&lt;font color=red&gt; %1 &lt;/font&gt;pages in a row; pages left unread after them:&lt;font color=red&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>已找到全部&lt;font color=green&gt; %1 &lt;/font&gt;张新图片，其后的&lt;font color=green&gt; %2 &lt;/font&gt;页不再读取</source>
        <translation>All&lt;font color=green&gt; %1 &lt;/font&gt;new images found; pages left unread after them:&lt;font color=green&gt; %2&lt;/font&gt;</translation>
    </message>
</context>
<context>
    <name>CfgDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>下载保存目录：</source>
        <translation>Save folder:</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>下载图片命名</source>
        <translation>Image file names</translation>
    </message>
    <message>
        <source>以微博摘要命名</source>
        <translation>Name by caption</translation>
    </message>
    <message>
        <source>保留原始文件名</source>
        <translation>Keep original names</translation>
    </message>
    <message>
        <source>图片文件名前加上数字编号</source>
        <translation>Number the names</translation>
    </message>
    <message>
        <source>下载设置</source>
        <translation>Downloads</translation>
    </message>
    <message>
        <source>微博ID列表个数(5-20个)：</source>
        <translation>Recent Weibo IDs to keep (5-20):</translation>
    </message>
    <message>
        <source>图片下载超时时间（5-60秒）：</source>
        <translation>Image download timeout (5-60 seconds):</translation>
    </message>
    <message>
        <source>下载保存目录</source>
        <translation>Save Folder</translation>
    </message>
    <message>
        <source>目录不存在，请重新选择。</source>
        <translation>The folder does not exist. Please choose another one.</translation>
    </message>
    <message>
        <source>失败重试次数(3-20次)：</source>
        <translation>Retries after a failure (3-20):</translation>
    </message>
</context>
<context>
    <name>Config</name>
    <message>
        <source>it is not a regular file</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>it is larger than a settings file can be</source>
        <translation>it is larger than a settings file can be</translation>
    </message>
    <message>
        <source>it cannot be opened: %1</source>
        <translation>it cannot be opened: %1</translation>
    </message>
    <message>
        <source>it holds binary data, not text</source>
        <translation>it holds binary data, not text</translation>
    </message>
    <message>
        <source>%1 cannot be read (%2) and cannot be moved aside; the default settings are used for this run and the file is left as it is.</source>
        <translation>%1 cannot be read (%2) and cannot be moved aside; the default settings are used for this run and the file is left as it is.</translation>
    </message>
    <message>
        <source>%1 cannot be read (%2); it was kept as %3 and the default settings were written.</source>
        <translation>%1 cannot be read (%2); it was kept as %3 and the default settings were written.</translation>
    </message>
    <message>
        <source>Pavona软件 - 微博相册下载助手</source>
        <translation>Pavona - Weibo Album Downloader</translation>
    </message>
    <message>
        <source> (line %1)</source>
        <translation> (line %1)</translation>
    </message>
    <message>
        <source>%1 has lines that are not settings%2; they are left out, and kept in the file as they are.</source>
        <translation>%1 has lines that are not settings%2; they are left out, and kept in the file as they are.</translation>
    </message>
    <message>
        <source>line %1 holds stored data, which no setting of this program is</source>
        <translation>line %1 holds stored data, which no setting of this program is</translation>
    </message>
    <message>
        <source>MAX_RATE=%1 in config.ini is not used (%2); there is no limit.</source>
        <translation>MAX_RATE=%1 in config.ini is not used (%2); there is no limit.</translation>
    </message>
</context>
<context>
    <name>CookieImportDialog</name>
    <message>
        <source>导入 Cookie</source>
        <translation>Import Cookies</translation>
    </message>
    <message>
        <source>使用您自己的浏览器中的微博登录：从 cookies.txt 文件或 Firefox 配置文件导入。只导入微博的 Cookie，保存在本程序的 Cookie 文件中，之后窗口和 pavona-weibo-get 都以此登录。</source>
        <translation>Use the Weibo sign-in of your own browser: import it from a cookies.txt file or a Firefox profile. Only Weibo&apos;s cookies are taken; they are kept in this program&apos;s cookie file, so that the window and pavona-weibo-get are signed in with them from now on.</translation>
    </message>
    <message>
        <source>Cookie 文件（cookies.txt，Netscape 格式）</source>
        <translation>Cookie file (cookies.txt, Netscape format)</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>Firefox 配置文件</source>
        <translation>Firefox profile</translation>
    </message>
    <message>
        <source>Chromium 和 Chrome 的 Cookie 以桌面密钥环中的密钥加密，本程序不能读取：请在浏览器中用扩展把 Cookie 导出为 cookies.txt 文件，再从文件导入。</source>
        <translation>Chromium and Chrome encrypt their cookies with a key in the desktop&apos;s keyring, which this program cannot read: export the cookies as a cookies.txt file with a browser add-on, then import that file.</translation>
    </message>
    <message>
        <source>没有 Firefox 配置文件</source>
        <translation>No Firefox profile</translation>
    </message>
    <message>
        <source>%1（默认）</source>
        <translation>%1 (default)</translation>
    </message>
    <message>
        <source>Cookie 文件</source>
        <translation>Cookie File</translation>
    </message>
    <message>
        <source>cookies.txt 文件 (*.txt);;所有文件 (*)</source>
        <translation>cookies.txt files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>请先选择 Cookie 文件。</source>
        <translation>Choose a cookie file first.</translation>
    </message>
    <message>
        <source>没有导入 Cookie，登录保持不变：
%1</source>
        <translation>No cookies were imported; the sign-in is as it was:
%1</translation>
    </message>
</context>
<context>
    <name>CoverControl</name>
    <message>
        <source>&lt;b&gt;正在获取个人相册主页&lt;/b&gt;...</source>
        <translation>&lt;b&gt;Getting the album list&lt;/b&gt;...</translation>
    </message>
    <message>
        <source>&lt;b&gt;成功获取&lt;font color=green&gt; %1 &lt;/font&gt;的相册主页&lt;/b&gt;</source>
        <translation>&lt;b&gt;Got the album list of&lt;font color=green&gt; %1&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;张封面未能获取</source>
        <translation>Covers not received:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>服务器要求暂停的时间太长</source>
        <translation>the server asked for too long a pause</translation>
    </message>
    <message>
        <source>%1 秒内没有读到相册列表</source>
        <translation>no album list within %1 s</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;未能获取相册主页（%1），请重新获取&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Could not get the album list (%1); please try again&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>服务器回答 %1</source>
        <translation>the server answered %1</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>找不到服务器</source>
        <translation>server not found</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>connection timed out</translation>
    </message>
    <message>
        <source>服务器断开了连接</source>
        <translation>the server closed the connection</translation>
    </message>
    <message>
        <source>服务器要求暂停到 %1（超过 %2 秒）</source>
        <translation>The server asked for a pause until %1 (more than %2 s)</translation>
    </message>
    <message>
        <source>网络错误：%1</source>
        <translation>network error: %1</translation>
    </message>
    <message>
        <source>%1 秒内没有回答</source>
        <translation>no answer within %1 seconds</translation>
    </message>
</context>
<context>
    <name>CoverDownload</name>
    <message>
        <source>正在获取相册封面...</source>
        <translation>Getting the album covers...</translation>
    </message>
    <message>
        <source>已下载&lt;font color=green&gt; %1 &lt;/font&gt;张封面(%2)</source>
        <translation>Covers downloaded:&lt;font color=green&gt; %1 &lt;/font&gt;(%2)</translation>
    </message>
    <message>
        <source>获取相册封面超时</source>
        <translation>Getting the album covers timed out</translation>
    </message>
    <message>
        <source>已下载&lt;font color=green&gt; %1 &lt;/font&gt;张封面</source>
        <translation>Covers downloaded:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
</context>
<context>
    <name>DownloadControl</name>
    <message>
        <source>相册&lt;font color=red&gt; %1 &lt;/font&gt;需要回答问题才能打开，已跳过</source>
        <translation>Album&lt;font color=red&gt; %1 &lt;/font&gt;asks a question before it opens; skipped</translation>
    </message>
    <message>
        <source>相册&lt;font color=green&gt; %1 &lt;/font&gt;没有图片，已跳过</source>
        <translation>Album&lt;font color=green&gt; %1 &lt;/font&gt;holds no images; skipped</translation>
    </message>
    <message>
        <source>相册&lt;font color=green&gt; %1 &lt;/font&gt;没有新图片，未重新读取</source>
        <translation>Album&lt;font color=green&gt; %1 &lt;/font&gt;holds no new images; not read again</translation>
    </message>
    <message>
        <source>&lt;b&gt;准备下载&lt;font color=green&gt; %1 &lt;/font&gt;&lt;/b&gt;...</source>
        <translation>&lt;b&gt;Preparing to download&lt;font color=green&gt; %1&lt;/font&gt;&lt;/b&gt;...</translation>
    </message>
    <message>
        <source>&lt;b&gt;成功下载&lt;font color=green&gt; %1 &lt;/font&gt;个相册&lt;font color=green&gt; %2 &lt;/font&gt;张图片</source>
        <translation>&lt;b&gt;Downloaded albums:&lt;font color=green&gt; %1&lt;/font&gt;, images:&lt;font color=green&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>，&lt;font color=green&gt; %1 &lt;/font&gt;个相册没有新图片</source>
        <translation>, albums with no new images:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;没有下载新图片</source>
        <translation>&lt;b&gt;No new images downloaded</translation>
    </message>
    <message>
        <source>，&lt;font color=green&gt; %1 &lt;/font&gt;个相册没有图片</source>
        <translation>, albums without images:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt;服务器要求暂停到 %1&lt;/font&gt;，&lt;font color=red&gt; %2 &lt;/font&gt;个相册未能下载</source>
        <translation>&lt;font color=red&gt;The server asked for a pause until %1&lt;/font&gt;; albums not downloaded:&lt;font color=red&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>服务器要求暂停到 %1（超过 %2 秒），相册&lt;font color=red&gt; %3 &lt;/font&gt;未能下载</source>
        <translation>The server asked for a pause until %1 (more than %2 s); album&lt;font color=red&gt; %3 &lt;/font&gt;was not downloaded</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;张图片未能下载</source>
        <translation>Failed images:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>（%1 等）</source>
        <translation> (%1, among others)</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;张已在服务器端删除</source>
        <translation>Removed on the server:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;个分页未能读取</source>
        <translation>Pages not read:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;个相册未能下载</source>
        <translation>Failed albums:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;个相册需要回答问题，已跳过</source>
        <translation>Albums behind a question:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>已下载&lt;font color=green&gt; %1 &lt;/font&gt;个相册&lt;font color=green&gt; %2 &lt;/font&gt;张图片</source>
        <translation>Downloaded albums:&lt;font color=green&gt; %1&lt;/font&gt;, images:&lt;font color=green&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>没有下载新图片</source>
        <translation>No new images downloaded</translation>
    </message>
    <message>
        <source>，</source>
        <translation>; </translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;用户终止下载&lt;/font&gt;，已保存&lt;font color=green&gt; %1 &lt;/font&gt;张图片</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Download stopped&lt;/font&gt;; images kept:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
</context>
<context>
    <name>ExportDialog</name>
    <message>
        <source>导出下载列表</source>
        <translation>Export Download List</translation>
    </message>
    <message>
        <source>微博相册列表</source>
        <translation>Recorded Weibo users</translation>
    </message>
    <message>
        <source>上一页</source>
        <translation>Previous Page</translation>
    </message>
    <message>
        <source>下一页</source>
        <translation>Next Page</translation>
    </message>
    <message>
        <source>导出列表</source>
        <translation>Export List</translation>
    </message>
    <message>
        <source>删除记录</source>
        <translation>Delete Record</translation>
    </message>
    <message>
        <source>全部清空</source>
        <translation>Clear All</translation>
    </message>
    <message>
        <source>微博昵称</source>
        <translation>Nickname</translation>
    </message>
    <message>
        <source>相册数</source>
        <translation>Albums</translation>
    </message>
    <message>
        <source>解析图片数</source>
        <translation>Images</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>记录为空</source>
        <translation>Nothing has been recorded yet.</translation>
    </message>
    <message>
        <source>@%1 解析图片数为 0，请先解析再导出。</source>
        <translation>No images have been found for @%1 yet. Download their albums first, then export the list.</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>是否要删除 @%1 下载记录？</source>
        <translation>Delete the download records of @%1?</translation>
    </message>
    <message>
        <source>是否要清空全部下载记录？</source>
        <translation>Delete all download records?</translation>
    </message>
    <message>
        <source>无法导出 @%1 的图片列表，原因见日志。</source>
        <translation>The image list of @%1 could not be exported; the log says why.</translation>
    </message>
    <message>
        <source>@%1 的图片列表已导出到：
%2
无法打开文本编辑器 %3，请手动打开这个文件。</source>
        <translation>The image list of @%1 was exported to:
%2
The text editor %3 could not be started; please open the file by hand.</translation>
    </message>
    <message>
        <source>@%1 的图片列表已导出到：
%2</source>
        <translation>The image list of @%1 was exported to:
%2</translation>
    </message>
    <message>
        <source>从未</source>
        <translation>never</translation>
    </message>
    <message>
        <source>最后下载</source>
        <translation>Last download</translation>
    </message>
</context>
<context>
    <name>ImageControl</name>
    <message>
        <source>下载完成&lt;font color=green&gt; %1 &lt;/font&gt;张图片</source>
        <translation>Images downloaded:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>，失败&lt;font color=red&gt; %1 &lt;/font&gt;张</source>
        <translation>, failed:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>，&lt;font color=red&gt; %1 &lt;/font&gt;张已在服务器端删除</source>
        <translation>, removed on the server:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>新浪微博</source>
        <translation>Sina Weibo</translation>
    </message>
    <message>
        <source>查看像册</source>
        <translation>Albums</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;微博个人ID&lt;/span&gt;：&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Weibo user ID&lt;/span&gt;:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>相册</source>
        <translation>Get Albums</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>All</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>功能设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>导出列表</source>
        <translation>Export List</translation>
    </message>
    <message>
        <source>导出下载列表</source>
        <translation>Export a user&apos;s download list</translation>
    </message>
    <message>
        <source>查看图片</source>
        <translation>View Images</translation>
    </message>
    <message>
        <source>打开图片目录</source>
        <translation>Open the folder of the downloaded images</translation>
    </message>
    <message>
        <source>使用帮助</source>
        <translation>User Guide</translation>
    </message>
    <message>
        <source>邮件反馈</source>
        <translation>Send Feedback</translation>
    </message>
    <message>
        <source>&lt;b&gt;正在检测ID&lt;/b&gt;...</source>
        <translation>&lt;b&gt;Looking for user IDs&lt;/b&gt;...</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;正在下载，请等下载完成或停止后再获取相册&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;A download is running: let it finish, or stop it, before getting albums&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt;请输入微博ID&lt;/font&gt;</source>
        <translation>&lt;font color=red&gt;Please enter a Weibo user ID&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt;&lt;b&gt;ID无法识别，请输入数字ID&lt;/b&gt;&lt;/font&gt;</source>
        <translation>&lt;font color=red&gt;&lt;b&gt;Unrecognized ID: please enter the ten-digit number&lt;/b&gt;&lt;/font&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;请先选择要下载的相册&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Select the albums to download first&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;无法使用下载记录数据库，不能下载&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;The download database cannot be used, so nothing can be downloaded&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;您还未登录新浪微博，请先登录&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;You are not signed in to Sina Weibo. Please sign in first&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;检测到&lt;font color=red&gt; %1 &lt;/font&gt;个ID：&lt;/b&gt;</source>
        <translation>&lt;b&gt;User IDs found:&lt;font color=red&gt; %1 &lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>已添加：</source>
        <translation>Added: </translation>
    </message>
    <message>
        <source>请下载完成后，再进行设置。</source>
        <translation>The settings can be changed once the download has finished.</translation>
    </message>
    <message>
        <source>请下载完成后，再进行导出操作。</source>
        <translation>Lists can be exported once the download has finished.</translation>
    </message>
    <message>
        <source>【</source>
        <translation>[</translation>
    </message>
    <message>
        <source>】 用户反馈</source>
        <translation>] Feedback</translation>
    </message>
    <message numerus="yes">
        <source> %n 张</source>
        <translation>
            <numerusform> %n image</numerusform>
            <numerusform> %n images</numerusform>
        </translation>
    </message>
    <message>
        <source>相册 %1/%2，图片 %3/%4</source>
        <translation>Album %1/%2, images %3/%4</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;您还未登录新浪微博，不能获取相册&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;You are not signed in to Sina Weibo: the albums cannot be listed&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>您还未登录新浪微博，未登录时不能获取和下载相册。
要打开“新浪微博”页登录吗？</source>
        <translation>You are not signed in to Sina Weibo; albums cannot be listed or downloaded without signing in.
Open the Sina Weibo tab to sign in?</translation>
    </message>
    <message>
        <source>去登录</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>无法打开文件管理器，图片在：%1</source>
        <translation>No file manager could be opened; the images are in %1</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;下载记录无法写入（磁盘已满？），下载已停止&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;The download records cannot be written (is the disk full?); the download has stopped&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>本相册：%1/%2 张</source>
        <translation>This album: %1/%2 images</translation>
    </message>
    <message>
        <source>已删除 %1 的下载记录</source>
        <translation>The download records of %1 were deleted</translation>
    </message>
    <message>
        <source>创建目录</source>
        <translation>Create Folder</translation>
    </message>
    <message>
        <source>选择其他目录</source>
        <translation>Choose Another Folder</translation>
    </message>
    <message>
        <source>无法创建目录：
%1</source>
        <translation>The folder cannot be created:
%1</translation>
    </message>
    <message>
        <source>下载保存目录</source>
        <translation>Save Folder</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;下载保存目录不存在，没有开始下载&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;The save folder does not exist; the download did not start&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>更新全部用户</source>
        <translation>Update All Users</translation>
    </message>
    <message>
        <source>下载每位已记录用户的新图片</source>
        <translation>Download the new images of every recorded user</translation>
    </message>
    <message>
        <source>用户 %1/%2，%3</source>
        <translation>User %1/%2, %3</translation>
    </message>
    <message>
        <source>请下载完成后，再更新全部用户。</source>
        <translation>Please wait until the download has finished before updating all users.</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;还没有记录任何用户，请先获取一位用户的相册&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;No user is recorded yet: list a user&apos;s albums first&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>用户 %1/%2，正在读取相册列表</source>
        <translation>User %1/%2, reading the album list</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;已停止更新全部用户&lt;/font&gt;（用户 %1/%2），已保存&lt;font color=green&gt; %3 &lt;/font&gt;张图片&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Updating all users stopped&lt;/font&gt; (user %1/%2), &lt;font color=green&gt; %3 &lt;/font&gt;images saved&lt;/b&gt;</translation>
    </message>
    <message>
        <source>导入 Cookie…</source>
        <translation>Import Cookies…</translation>
    </message>
    <message>
        <source>用您自己的浏览器中的登录：从 cookies.txt 文件或 Firefox 导入微博的 Cookie</source>
        <translation>Use your own browser&apos;s sign-in: import Weibo&apos;s cookies from a cookies.txt file or from Firefox</translation>
    </message>
    <message>
        <source>导入 Cookie</source>
        <translation>Import Cookies</translation>
    </message>
</context>
<context>
    <name>NavigatorView</name>
    <message>
        <source>检测ID</source>
        <translation>Find IDs</translation>
    </message>
    <message>
        <source>&lt;b&gt;%1&lt;/b&gt; 不是微博的网站，未打开</source>
        <translation>&lt;b&gt;%1&lt;/b&gt; is not a Weibo site; it was not opened</translation>
    </message>
    <message>
        <source>&lt;b&gt;%1&lt;/b&gt; 不是微博的网站，已在系统浏览器中打开</source>
        <translation>&lt;b&gt;%1&lt;/b&gt; is not a Weibo site; it was opened in your web browser</translation>
    </message>
</context>
<context>
    <name>PageParser</name>
    <message>
        <source>正在分析页面信息...</source>
        <translation>Analyzing the page...</translation>
    </message>
    <message>
        <source>分析页面信息超时</source>
        <translation>Analyzing the page timed out</translation>
    </message>
    <message>
        <source>等待 %1 秒</source>
        <translation>Waiting %1 s</translation>
    </message>
</context>
<context>
    <name>SlowDownWatch</name>
    <message>
        <source>&lt;b&gt;服务器要求放慢速度，%1 秒后继续&lt;/b&gt;</source>
        <translation>&lt;b&gt;The server asked to slow down; going on in %1 s&lt;/b&gt;</translation>
    </message>
    <message>
        <source>the service asked to slow down for %1 s in all, more than the limit of %2 s (MAX_PAUSE_TIME); it asks to pause until %3</source>
        <translation>the service asked to slow down for %1 s in all, more than the limit of %2 s (MAX_PAUSE_TIME); it asks to pause until %3</translation>
    </message>
</context>
<context>
    <name>UserBatch</name>
    <message>
        <source>&lt;b&gt;正在更新用户&lt;font color=green&gt; %1/%2 &lt;/font&gt;：&lt;/b&gt;%3</source>
        <translation>&lt;b&gt;Updating user&lt;font color=green&gt; %1/%2 &lt;/font&gt;: &lt;/b&gt;%3</translation>
    </message>
    <message>
        <source>&lt;b&gt;用户 %1/%2&lt;/b&gt;&#x3000;</source>
        <translation>&lt;b&gt;User %1/%2&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;已更新&lt;font color=green&gt; %1 &lt;/font&gt;位用户&lt;/b&gt;</source>
        <translation>&lt;b&gt;Updated&lt;font color=green&gt; %1 &lt;/font&gt;users&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;，其中&lt;font color=red&gt; %1 &lt;/font&gt;位的相册列表未能读取&lt;/b&gt;</source>
        <translation>&lt;b&gt;, the album lists of&lt;font color=red&gt; %1 &lt;/font&gt;could not be read&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;；&lt;/b&gt;</source>
        <translation>&lt;b&gt;; &lt;/b&gt;</translation>
    </message>
</context>
<context>
    <name>WindowTexts</name>
    <message>
        <source>设置文件 %1 中有无法识别的行，这些行已被忽略，并原样保留在文件中。</source>
        <translation>The settings file %1 has lines that are not settings; they are left out, and kept in the file as they are.</translation>
    </message>
    <message>
        <source>设置文件 %1 中有无法识别的行（第 %2 行），这些行已被忽略，并原样保留在文件中。</source>
        <translation>The settings file %1 has lines that are not settings (line %2); they are left out, and kept in the file as they are.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>它不是普通文件</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>文件太大，不是设置文件</source>
        <translation>it is larger than a settings file can be</translation>
    </message>
    <message>
        <source>无法打开：%1</source>
        <translation>it cannot be opened: %1</translation>
    </message>
    <message>
        <source>其中是二进制数据而不是文本</source>
        <translation>it holds binary data, not text</translation>
    </message>
    <message>
        <source>设置文件 %1 无法读取（%2），也无法移走。本次运行使用默认设置，文件保持原样。</source>
        <translation>The settings file %1 cannot be read (%2) and cannot be moved aside; the default settings are used for this run and the file is left as it is.</translation>
    </message>
    <message>
        <source>设置文件 %1 无法读取（%2），已保留为 %3，并写入了默认设置。</source>
        <translation>The settings file %1 cannot be read (%2); it was kept as %3 and the default settings were written.</translation>
    </message>
    <message>
        <source>另一个下载（它的锁文件 %1 无法读取）</source>
        <translation>another run (its lock file %1 cannot be read)</translation>
    </message>
    <message>
        <source>另一个程序</source>
        <translation>another program</translation>
    </message>
    <message>
        <source>%1（进程 %2）</source>
        <translation>%1 (process %2)</translation>
    </message>
    <message>
        <source>%1（进程 %2，主机 %3）</source>
        <translation>%1 (process %2 on %3)</translation>
    </message>
    <message>
        <source>工作目录 %1 正被 %2 使用</source>
        <translation>the working folder %1 is in use by %2</translation>
    </message>
    <message>
        <source>下载目录 %1 正被 %2 使用</source>
        <translation>the save folder %1 is in use by %2</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>。同一时间只能有一个下载使用同一个工作目录或下载目录，请等它结束后再试。</source>
        <translation>. One run at a time may use a working folder or a save folder: try again when that run has ended.</translation>
    </message>
    <message>
        <source>下载记录数据库 %1 无法使用，已另存一份，并新建了数据库。</source>
        <translation>The download database %1 could not be used; it was kept aside and a new one was made.</translation>
    </message>
    <message>
        <source>无法使用下载记录数据库 %1，不能记录下载，因此不能下载。</source>
        <translation>The download database %1 cannot be used: nothing can be recorded, so nothing can be downloaded.</translation>
    </message>
    <message>
        <source>详情：%1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>无法打开文件管理器。请手动打开这个目录：
%1</source>
        <translation>No file manager could be opened. Please open this folder by hand:
%1</translation>
    </message>
    <message>
        <source>无法打开邮件程序。请手动发送邮件到：
%1
主题：%2</source>
        <translation>No mail program could be opened. Please send your mail by hand to:
%1
Subject: %2</translation>
    </message>
    <message>
        <source>无法打开浏览器。请手动打开这个网址：
%1</source>
        <translation>No web browser could be opened. Please open this address by hand:
%1</translation>
    </message>
    <message>
        <source>下载保存目录不存在：
%1

如果它在移动硬盘或网络驱动器上，请先连接好再下载；也可以现在创建这个目录，或者选择另一个目录。</source>
        <translation>The save folder does not exist:
%1

If it is on a removable or network drive, connect that drive before downloading; or create the folder now, or choose another one.</translation>
    </message>
    <message>
        <source>代理 %1（%2）拒绝连接</source>
        <translation>The proxy %1 (%2) refused the connection</translation>
    </message>
    <message>
        <source>找不到代理 %1（%2）</source>
        <translation>The proxy %1 (%2) cannot be found</translation>
    </message>
    <message>
        <source>代理 %1（%2）断开了连接</source>
        <translation>The proxy %1 (%2) closed the connection</translation>
    </message>
    <message>
        <source>代理 %1（%2）没有及时回应</source>
        <translation>The proxy %1 (%2) did not answer in time</translation>
    </message>
    <message>
        <source>代理 %1（%2）要求用户名和密码</source>
        <translation>The proxy %1 (%2) asks for a user name and password</translation>
    </message>
    <message>
        <source>%1 设置的代理无法使用：%2</source>
        <translation>The proxy set in %1 cannot be used: %2</translation>
    </message>
    <message>
        <source>代理 %1（%2）出错：%3</source>
        <translation>The proxy %1 (%2) failed: %3</translation>
    </message>
    <message>
        <source>锁文件的位置上放着别的东西，请删除它后再试。</source>
        <translation>Something other than a lock file stands where the lock goes; remove it and try again.</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;锁文件无法使用，请删除它后再试&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;The lock file cannot be used; remove it and try again&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;另一个下载正在使用工作目录或下载目录，请等它结束后再试&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Another download is using the working folder or the save folder; try again when it has ended&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>第 %1 行是存储的数据，不是本程序的设置</source>
        <translation>line %1 holds stored data, not a setting of this program</translation>
    </message>
</context>
</TS>

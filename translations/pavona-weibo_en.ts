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
        <translation>Name images by their caption</translation>
    </message>
    <message>
        <source>保留原始文件名</source>
        <translation>Keep the original file names</translation>
    </message>
    <message>
        <source>图片文件名前加上数字编号</source>
        <translation>Put the image&apos;s number in front of its file name</translation>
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
        <source>失败重试次数(3-10次)：</source>
        <translation>Retries after a failure (3-10):</translation>
    </message>
    <message>
        <source>下载保存目录</source>
        <translation>Save Folder</translation>
    </message>
    <message>
        <source>目录不存在，请重新选择。</source>
        <translation>The folder does not exist. Please choose another one.</translation>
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
        <source>lines that are not settings</source>
        <translation>lines that are not settings</translation>
    </message>
    <message>
        <source>%1 has lines that are not settings, and no copy of it can be kept; the settings that could be read are used and the file is left as it is.</source>
        <translation>%1 has lines that are not settings, and no copy of it can be kept; the settings that could be read are used and the file is left as it is.</translation>
    </message>
    <message>
        <source>%1 has lines that are not settings; a copy of it was kept as %2, and the settings that could be read are used.</source>
        <translation>%1 has lines that are not settings; a copy of it was kept as %2, and the settings that could be read are used.</translation>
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
</context>
<context>
    <name>CoverControl</name>
    <message>
        <source>&lt;b&gt;正在获取个人相册主页&lt;/b&gt;...</source>
        <translation>&lt;b&gt;Getting the album list&lt;/b&gt;...</translation>
    </message>
    <message>
        <source>服务器要求暂停超过 %1 秒</source>
        <translation>The server asked for a pause of more than %1 s</translation>
    </message>
    <message>
        <source>&lt;b&gt;成功获取&lt;font color=green&gt; %1 &lt;/font&gt;的相册主页&lt;/b&gt;</source>
        <translation>&lt;b&gt;Got the album list of&lt;font color=green&gt; %1&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;未能获取相册主页，请重新获取&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Could not get the album list; please try again&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;font color=red&gt; %1 &lt;/font&gt;张封面未能获取</source>
        <translation>Covers not received:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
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
        <source>，失败&lt;font color=red&gt; %1 &lt;/font&gt;张</source>
        <translation>, failed:&lt;font color=red&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>，&lt;font color=green&gt; %1 &lt;/font&gt;个相册没有新图片</source>
        <translation>, albums with no new images:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
    </message>
    <message>
        <source>服务器要求暂停超过 %1 秒，相册&lt;font color=red&gt; %2 &lt;/font&gt;未能下载</source>
        <translation>The server asked for a pause of more than %1 s; album&lt;font color=red&gt; %2 &lt;/font&gt;was not downloaded</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;font color=red&gt;用户终止下载&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Download stopped by the user&lt;/font&gt;&lt;/b&gt;</translation>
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
</context>
<context>
    <name>ImageControl</name>
    <message>
        <source>下载完成&lt;font color=green&gt; %1 &lt;/font&gt;张图片，失败&lt;font color=red&gt; %2 &lt;/font&gt;张</source>
        <translation>Images downloaded:&lt;font color=green&gt; %1&lt;/font&gt;, failed:&lt;font color=red&gt; %2&lt;/font&gt;</translation>
    </message>
    <message>
        <source>下载完成&lt;font color=green&gt; %1 &lt;/font&gt;张图片</source>
        <translation>Images downloaded:&lt;font color=green&gt; %1&lt;/font&gt;</translation>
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
        <source>&lt;b&gt;&lt;font color=red&gt;另一个下载正在使用工作目录或下载目录，请等它结束后再试&lt;/font&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;font color=red&gt;Another download is using the working folder or the save folder; try again when it has ended&lt;/font&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>相册 %1/%2：%v/%m 张</source>
        <translation>Album %1/%2: %v/%m</translation>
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
        <source>the service asked to slow down for %1 s in all, more than the limit of %2 s (MAX_PAUSE_TIME)</source>
        <translation>the service asked to slow down for %1 s in all, more than the limit of %2 s (MAX_PAUSE_TIME)</translation>
    </message>
</context>
</TS>

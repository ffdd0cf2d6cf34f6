<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>BatchJob</name>
    <message>
        <source>pavona-weibo-get: the database holds no user yet; nothing to do.</source>
        <translation>pavona-weibo-get: 数据库中还没有用户，无事可做。</translation>
    </message>
    <message>
        <source>user %1 of %2: %3</source>
        <translation>用户 %1/%2：%3</translation>
    </message>
    <message>
        <source>users: %1 of %2, of which %3 failed</source>
        <translation>用户：%1/%2，其中 %3 个失败</translation>
    </message>
    <message>
        <source>users: %1, of which %2 failed</source>
        <translation>用户：%1，其中 %2 个失败</translation>
    </message>
    <message>
        <source>albums: %1</source>
        <translation>相册：%1</translation>
    </message>
    <message>
        <source>albums to read: %1</source>
        <translation>需要读取的相册：%1</translation>
    </message>
    <message>
        <source>images they state: %1</source>
        <translation>这些相册标明的图片：%1</translation>
    </message>
    <message>
        <source>albums unchanged (not read again): %1</source>
        <translation>没有新图片的相册（未重新读取）：%1</translation>
    </message>
    <message>
        <source>albums passed over: %1</source>
        <translation>跳过的相册：%1</translation>
    </message>
    <message>
        <source>; </source>
        <extracomment>Between the parts of the batch&apos;s total line.</extracomment>
        <translation>；</translation>
    </message>
</context>
<context>
    <name>ConfigOverride</name>
    <message>
        <source>Cannot create the save folder %1</source>
        <translation>无法创建下载目录 %1</translation>
    </message>
</context>
<context>
    <name>CookieImport</name>
    <message>
        <source>%1 keeps its cookies encrypted with a key in the desktop&apos;s keyring, which this program does not read. Save them as a cookies.txt instead (with an add-on that exports cookies.txt in the Netscape format, while signed in to Weibo) and give that file with --cookies FILE.</source>
        <translation>%1 用桌面密钥环中的密钥加密它的 Cookie，本程序不能读取。请改为把它们保存为 cookies.txt（登录微博后，用能导出 Netscape 格式 cookies.txt 的扩展），再用 --cookies FILE 给出这个文件。</translation>
    </message>
    <message>
        <source>Cannot read the cookies of the browser %1: only firefox (or firefox:PROFILE) is read; any other browser can save a cookies.txt for --cookies FILE.</source>
        <translation>不能读取浏览器 %1 的 Cookie：只能读取 firefox（或 firefox:PROFILE）；其他浏览器可以保存 cookies.txt，用于 --cookies FILE。</translation>
    </message>
    <message>
        <source>Cookies taken from %1: %2 (%3).</source>
        <translation>已从 %1 导入 Cookie：%2 个（%3）。</translation>
    </message>
    <message>
        <source>Cookies among them that end with the browser session, used by this run only (the cookie file keeps no such cookie): %1.</source>
        <translation>其中随浏览器会话结束的 Cookie 只用于本次运行（Cookie 文件不保存这种 Cookie）：%1 个。</translation>
    </message>
    <message>
        <source>of other sites: %1</source>
        <translation>其他网站的 %1 个</translation>
    </message>
    <message>
        <source>expired: %1</source>
        <translation>已过期的 %1 个</translation>
    </message>
    <message>
        <source>not of a form the cookie file can keep: %1</source>
        <translation>Cookie 文件无法保存其格式的 %1 个</translation>
    </message>
    <message>
        <source>of Firefox containers or isolated sites: %1</source>
        <translation>Firefox 容器或隔离网站的 %1 个</translation>
    </message>
    <message>
        <source>beyond the first %1: %2</source>
        <translation>超出前 %1 个的 %2 个</translation>
    </message>
    <message>
        <source>Cookies left out: %1.</source>
        <translation>未导入的 Cookie：%1。</translation>
    </message>
    <message>
        <source>Lines that hold no cookie, skipped: %1 (lines %2).</source>
        <translation>不含 Cookie 的行已跳过：%1 行（第 %2 行）。</translation>
    </message>
    <message>
        <source>the Firefox profile %1 (%2)</source>
        <translation>Firefox 配置文件 %1（%2）</translation>
    </message>
    <message>
        <source>%1 holds no cookie of Weibo that has not expired: sign in to Weibo in that browser first, then export or import again.</source>
        <translation>%1 中没有未过期的微博 Cookie：请先在该浏览器中登录微博，再重新导出或导入。</translation>
    </message>
    <message>
        <source>Cannot write the cookie file %1; it was left as it was.</source>
        <translation>无法写入 Cookie 文件 %1；它保持原样。</translation>
    </message>
</context>
<context>
    <name>FirefoxCookieStore</name>
    <message>
        <source>%1 is not a file.</source>
        <translation>%1 不是文件。</translation>
    </message>
    <message>
        <source>%1 is larger than a cookie store is (at most %2 MiB).</source>
        <translation>%1 比 Cookie 数据库应有的大小更大（最多 %2 MiB）。</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>Cannot copy %1 into %2: %3</source>
        <translation>无法把 %1 复制到 %2：%3</translation>
    </message>
    <message>
        <source>Firefox is writing its cookie store %1 just now: close Firefox, or try again in a moment.</source>
        <translation>Firefox 正在写入它的 Cookie 数据库 %1：请关闭 Firefox，或稍后再试。</translation>
    </message>
    <message>
        <source>The cookie store %1 is damaged (%2).</source>
        <translation>Cookie 数据库 %1 已损坏（%2）。</translation>
    </message>
    <message>
        <source>Cannot read the cookie store %1: %2</source>
        <translation>无法读取 Cookie 数据库 %1：%2</translation>
    </message>
    <message>
        <source>%1 is not a cookie store of Firefox (it has no table moz_cookies of cookies).</source>
        <translation>%1 不是 Firefox 的 Cookie 数据库（其中没有 Cookie 表 moz_cookies）。</translation>
    </message>
    <message>
        <source>The Firefox profile %1 has no cookie store (%2).</source>
        <translation>Firefox 配置文件 %1 中没有 Cookie 数据库（%2）。</translation>
    </message>
    <message>
        <source>Cannot make a private folder for a copy of %1: %2</source>
        <translation>无法为 %1 的副本创建私有目录：%2</translation>
    </message>
</context>
<context>
    <name>FirefoxProfiles</name>
    <message>
        <source>No Firefox profiles: there is no %1.</source>
        <translation>没有 Firefox 配置文件：%1 不存在。</translation>
    </message>
    <message>
        <source>Cannot read the Firefox profile list %1.</source>
        <translation>无法读取 Firefox 配置文件列表 %1。</translation>
    </message>
    <message>
        <source>There is no Firefox profile folder %1.</source>
        <translation>Firefox 配置文件目录 %1 不存在。</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Firefox names no default profile; name one as firefox:PROFILE (profiles: %1).</source>
        <translation>Firefox 没有指定默认配置文件；请用 firefox:PROFILE 指定一个（配置文件：%1）。</translation>
    </message>
    <message>
        <source>There is no Firefox profile %1 (profiles: %2).</source>
        <translation>没有名为 %1 的 Firefox 配置文件（配置文件：%2）。</translation>
    </message>
</context>
<context>
    <name>GetCommandLine</name>
    <message>
        <source>Download the album with this number (from the list) or title; may be given more than once.</source>
        <translation>下载这个编号（见相册列表）或这个标题的相册；
可以给出多次。</translation>
    </message>
    <message>
        <source>N|TITLE</source>
        <translation>N|TITLE</translation>
    </message>
    <message>
        <source>Save albums under this folder (created when missing) instead of SAVE_DIR of config.ini.</source>
        <translation>把相册保存到这个目录下（不存在时自动创建），
而不是 config.ini 中的 SAVE_DIR。</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>DIR</translation>
    </message>
    <message>
        <source>Root of the photo site (scheme, host, path).</source>
        <translation>相册网站的根地址（协议、主机和路径）。</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Name files by the image&apos;s caption (abstract) or its own file name (original).</source>
        <translation>以微博摘要（abstract）或图片的原始文件名
（original）命名文件。</translation>
    </message>
    <message>
        <source>abstract|original</source>
        <translation>abstract|original</translation>
    </message>
    <message>
        <source>Put the image&apos;s number in front of its file name.</source>
        <translation>图片文件名前加上数字编号。</translation>
    </message>
    <message>
        <source>Do not number the file names.</source>
        <translation>文件名前不加数字编号。</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>Retry limit (%1 to %2): an image is tried at most N+2 times when its attempts fail with an error, N+1 times when they stall (no data, or too little, for the wait time); with 3: 5 and 4.</source>
        <translation>失败重试次数（%1 到 %2）：图片因出错而失败时
最多尝试 N+2 次，因停滞（在超时时间内没有
数据或数据太少）而失败时最多尝试 N+1 次；
例如取 3 时分别为 5 次和 4 次。</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>An image larger than this many MiB fails (%1 to %2).</source>
        <translation>大于这么多 MiB 的图片算作下载失败
（%1 到 %2）。</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>Read every album page by page, also albums that hold nothing new by their stated count and what was downloaded before (FULL_WALK).</source>
        <translation>逐页读取每个相册；按相册标明的图片数和以前的
下载记录看没有新图片的相册也照样读取
（FULL_WALK）。</translation>
    </message>
    <message>
        <source>No user ID given.</source>
        <translation>没有给出用户 ID。</translation>
    </message>
    <message>
        <source>Not a user ID (ten digits): %1</source>
        <translation>不是用户 ID（十位数字）：%1</translation>
    </message>
    <message>
        <source>Give either --all or --album, not both.</source>
        <translation>--all 和 --album 只能二选一。</translation>
    </message>
    <message>
        <source>An empty --album value.</source>
        <translation>--album 的值为空。</translation>
    </message>
    <message>
        <source>An empty --save-dir value.</source>
        <translation>--save-dir 的值为空。</translation>
    </message>
    <message>
        <source>Not an http or https URL: %1</source>
        <translation>不是 http 或 https 网址：%1</translation>
    </message>
    <message>
        <source>--name-type is abstract or original, not %1</source>
        <translation>--name-type 只能是 abstract 或 original，不能是 %1</translation>
    </message>
    <message>
        <source>Give either --prefix or --no-prefix, not both.</source>
        <translation>--prefix 和 --no-prefix 只能二选一。</translation>
    </message>
    <message>
        <source>--wait-time must be %1 to %2 seconds, not %3</source>
        <translation>--wait-time 必须在 %1 到 %2 秒之间，不能是 %3</translation>
    </message>
    <message>
        <source>--retry-times must be %1 to %2, not %3</source>
        <translation>--retry-times 必须在 %1 到 %2 之间，不能是 %3</translation>
    </message>
    <message>
        <source>--max-image-size must be %1 to %2 MiB, not %3</source>
        <translation>--max-image-size 必须在 %1 到 %2 MiB 之间，不能是 %3</translation>
    </message>
    <message>
        <source>Lists the photo albums of Weibo users, or downloads them, without a window.
Uses the settings, database and sign-in of pavona-weibo in the working folder.
Several users are run one after another, and a total follows their summaries.
Exit codes: 0 done, 1 some images, pages or albums failed, 2 bad usage,
3 an album list could not be read, 4 another run is using the working folder
or the save folder, 5 no usable database, 6 the database could not be written,
130/143 stopped by SIGINT or SIGTERM.</source>
        <translation>不打开窗口，列出或下载微博用户的相册。
使用工作目录中 pavona-weibo 的设置、数据库和登录信息。
多位用户依次处理，各自的汇总之后再给出总计。
退出码：0 完成；1 部分图片、页面或相册失败；2 用法错误；3 有相册列表无法读取；
4 另一个运行正在使用工作目录或下载目录；5 没有可用的数据库；6 数据库无法写入；
130/143 被 SIGINT 或 SIGTERM 终止。</translation>
    </message>
    <message>
        <source>Also run the users listed in FILE, one ID a line (text after the ID and lines starting with # are comments; - reads standard input).</source>
        <translation>同时处理 FILE 中列出的用户，每行一个 ID（ID 之后的文字和以 # 开头的行是注释；- 表示从标准输入读取）。</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Also run every user the database holds (the users downloaded or listed before).</source>
        <translation>同时处理数据库中的每位用户（以前下载或列出过的用户）。</translation>
    </message>
    <message>
        <source>Read the album lists and say, per album, whether a download would read it and how many images it states; fetches no image and writes nothing but the records of the users and their albums.</source>
        <translation>读取相册列表，逐个相册说明下载时是否会读取它以及它标明的图片数；不获取任何图片，除用户和相册的记录外不写入任何内容。</translation>
    </message>
    <message>
        <source>Fetch everything through this proxy (http://HOST:PORT, socks5://HOST:PORT or socks5h://HOST:PORT) instead of PROXY of config.ini or the system&apos;s.</source>
        <translation>通过此代理获取一切（http://主机:端口、socks5://主机:端口 或 socks5h://主机:端口），代替 config.ini 的 PROXY 或系统的代理。</translation>
    </message>
    <message>
        <source>Download every album of the users.</source>
        <translation>下载这些用户的全部相册。</translation>
    </message>
    <message>
        <source>The users&apos; ten-digit IDs.</source>
        <translation>用户的十位数字 ID。</translation>
    </message>
    <message>
        <source>An empty --users value.</source>
        <translation>--users 的值为空。</translation>
    </message>
    <message>
        <source>--album chooses albums of one user: give one ID, without --users or --recorded.</source>
        <translation>--album 只能选择一位用户的相册：请只给出一个 ID，且不要同时使用 --users 或 --recorded。</translation>
    </message>
    <message>
        <source>An empty --proxy value.</source>
        <translation>--proxy 的值为空。</translation>
    </message>
    <message>
        <source>The same with the cookies of Firefox: firefox for its default profile, firefox:PROFILE for another one (its name or folder). Chromium&apos;s cookies are encrypted: save them as a cookies.txt for --cookies.</source>
        <translation>同上，使用 Firefox 的 Cookie：firefox 表示默认配置文件，firefox:PROFILE 表示其他配置文件（名称或目录）。Chromium 的 Cookie 是加密的：请保存为 cookies.txt 再用 --cookies。</translation>
    </message>
    <message>
        <source>Give either --cookies or --cookies-from-browser, not both.</source>
        <translation>--cookies 和 --cookies-from-browser 只能给出一个。</translation>
    </message>
    <message>
        <source>An empty --cookies value.</source>
        <translation>--cookies 的值为空。</translation>
    </message>
    <message>
        <source>An empty --cookies-from-browser value.</source>
        <translation>--cookies-from-browser 的值为空。</translation>
    </message>
    <message>
        <source>BROWSER</source>
        <translation>BROWSER</translation>
    </message>
    <message>
        <source>Sign in with the cookies of FILE, a cookies.txt in the Netscape format (as curl, wget and browser add-ons write it): Weibo&apos;s cookies are kept in pavona-weibo&apos;s cookie file, so that this run, every later one and the window are signed in with them. Without an ID the run only imports them.</source>
        <translation>用 FILE 中的 Cookie 登录。FILE 是 Netscape 格式的 cookies.txt（curl、wget 和浏览器扩展写的格式）：微博的 Cookie 保存在 pavona-weibo 的 Cookie 文件中，本次和以后的运行以及窗口都以此登录。不给出 ID 时只导入 Cookie。</translation>
    </message>
    <message>
        <source>Seconds a download may stall before it is retried, and the album list&apos;s page may take to load (%1 to %2).</source>
        <translation>下载停滞多少秒后重试，也是相册列表页面载入的
最长秒数（%1 到 %2）。</translation>
    </message>
    <message>
        <source>The most all transfers of the run (images and covers) may take together, in bytes a second, as curl writes it: 500K, 2M (K, M and G in powers of 1024), 0 for no limit; instead of MAX_RATE of config.ini.</source>
        <translation>本次运行的所有传输（图片和封面）合计每秒最多
这么多字节，写法同 curl：500K、2M（K、M、G 按
1024 进位），0 表示不限；代替 config.ini 的
MAX_RATE。</translation>
    </message>
    <message>
        <source>RATE</source>
        <translation>RATE</translation>
    </message>
    <message>
        <source>--limit-rate takes bytes a second, with K, M or G for KiB, MiB or GiB (500K, 2M), from 1K to 1024G, or 0 for no limit; not %1</source>
        <translation>--limit-rate 的值是每秒字节数，可带 K、M 或 G 表示 KiB、MiB 或 GiB（500K、2M），从 1K 到 1024G，0 表示不限；%1 不是</translation>
    </message>
</context>
<context>
    <name>GetJob</name>
    <message>
        <source>Could not read the album list %1: %2</source>
        <translation>无法读取相册列表 %1：%2</translation>
    </message>
    <message>
        <source>pavona-weibo-get: album %1 (%2) given up: %3</source>
        <translation>pavona-weibo-get: 已放弃相册 %1（%2）：%3</translation>
    </message>
    <message>
        <source>pavona-weibo-get: further failures are in the log only</source>
        <translation>pavona-weibo-get: 其余的失败只记在日志中</translation>
    </message>
    <message>
        <source>pavona-weibo-get: image %1 in %2 failed: %3 (%4)</source>
        <translation>pavona-weibo-get: %2 中的第 %1 张图片下载失败：%3（%4）</translation>
    </message>
    <message>
        <source>The album list %1 answered HTTP %2 %3</source>
        <translation>相册列表 %1 应答 HTTP %2 %3</translation>
    </message>
    <message>
        <source>The album list %1 did not answer within %2 seconds.</source>
        <translation>相册列表 %1 在 %2 秒内没有应答。</translation>
    </message>
    <message>
        <source>Cannot reach the album list %1: %2</source>
        <translation>无法连接相册列表 %1：%2</translation>
    </message>
    <message>
        <source>Reading the album list of %1...</source>
        <translation>正在读取 %1 的相册列表...</translation>
    </message>
    <message>
        <source>Could not read the album list %1: the page did not have the expected content in time.</source>
        <translation>无法读取相册列表 %1：页面没有及时给出应有的内容。</translation>
    </message>
    <message>
        <source>No such album of %1: %2 (run without --album to list them)</source>
        <translation>%1 没有这个相册：%2（不带 --album 运行即可列出全部相册）</translation>
    </message>
    <message>
        <source>%1 albums of %2 (%3): number, title, stated image count</source>
        <translation>%2（%3）的 %1 个相册：编号、标题、标明的图片数</translation>
    </message>
    <message>
        <source>albums: %1</source>
        <translation>相册：%1</translation>
    </message>
    <message>
        <source>images downloaded: %1</source>
        <translation>已下载图片：%1</translation>
    </message>
    <message>
        <source>images failed: %1</source>
        <translation>下载失败的图片：%1</translation>
    </message>
    <message>
        <source>images removed on the server (notice saved): %1</source>
        <translation>服务器端已删除的图片（已保存说明）：%1</translation>
    </message>
    <message>
        <source>images skipped (downloaded before): %1</source>
        <translation>跳过的图片（以前已下载）：%1</translation>
    </message>
    <message>
        <source>pages failed: %1</source>
        <translation>读取失败的页面：%1</translation>
    </message>
    <message>
        <source>albums failed: %1</source>
        <translation>下载失败的相册：%1</translation>
    </message>
    <message>
        <source>albums unchanged (not read again): %1</source>
        <translation>没有新图片的相册（未重新读取）：%1</translation>
    </message>
    <message>
        <source>folder: %1</source>
        <translation>目录：%1</translation>
    </message>
    <message>
        <source>Interrupted.</source>
        <translation>已中断。</translation>
    </message>
    <message>
        <source>Interrupted; what was downloaded is kept and is skipped next time.</source>
        <translation>已中断；已下载的图片都已保留，下次会跳过。</translation>
    </message>
    <message>
        <source>; what was downloaded is kept.</source>
        <translation>；已下载的图片都已保留。</translation>
    </message>
    <message>
        <source>%1 albums of %2 (%3): number, title, stated image count, what a download would do (read, unchanged, question, empty)</source>
        <translation>%2（%3）的 %1 个相册：编号、标题、标明的图片数、下载时的处理（read 读取、unchanged 没有新图片、question 需要回答问题、empty 没有图片）</translation>
    </message>
    <message>
        <source>; the run stops. What was downloaded is kept.</source>
        <translation>；运行停止。已下载的图片都已保留。</translation>
    </message>
    <message>
        <source>pavona-weibo-get: further page failures are in the log only</source>
        <translation>pavona-weibo-get: 其余页面的失败只记在日志中</translation>
    </message>
    <message>
        <source>pavona-weibo-get: page %1 of album %2 (%3) failed: %4</source>
        <translation>pavona-weibo-get: 相册 %2（%3）的第 %1 页读取失败：%4</translation>
    </message>
    <message>
        <source>pavona-weibo-get: the service asks to slow down (HTTP %1); going on in %2 s (%3)</source>
        <translation>pavona-weibo-get: 服务器要求放慢速度（HTTP %1），%2 秒后继续（%3）</translation>
    </message>
    <message>
        <source>pavona-weibo-get: the service asks to pause until %1: %2 album(s) given up; run again after that time</source>
        <translation>pavona-weibo-get: 服务器要求暂停到 %1：已放弃 %2 个相册；请在此时间之后再运行</translation>
    </message>
    <message>
        <source>Not signed in: sign in to Weibo in pavona-weibo&apos;s browser tab, or bring the sign-in of your own browser with --cookies FILE or --cookies-from-browser firefox, then try again.</source>
        <translation>您还未登录新浪微博：请在 pavona-weibo 的“新浪微博”标签页中登录，或用 --cookies FILE 或 --cookies-from-browser firefox 带来您自己浏览器中的登录，然后再试。</translation>
    </message>
</context>
<context>
    <name>NetscapeCookieFile</name>
    <message>
        <source>There is no cookie file %1.</source>
        <translation>Cookie 文件 %1 不存在。</translation>
    </message>
    <message>
        <source>%1 is not a cookie file but a folder or a device.</source>
        <translation>%1 不是 Cookie 文件，而是目录或设备。</translation>
    </message>
    <message>
        <source>%1 is %2 MiB, larger than a cookie file is (at most %3 MiB).</source>
        <translation>%1 有 %2 MiB，比 Cookie 文件应有的大小更大（最多 %3 MiB）。</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>%1 is larger than a cookie file is (at most %2 MiB).</source>
        <translation>%1 比 Cookie 文件应有的大小更大（最多 %2 MiB）。</translation>
    </message>
    <message>
        <source>%1 is not a cookies.txt file (Netscape format): no line holds a cookie as seven fields apart by tabs.</source>
        <translation>%1 不是 cookies.txt 文件（Netscape 格式）：没有一行是以制表符分隔的七个字段的 Cookie。</translation>
    </message>
    <message>
        <source>%1 is not a cookies.txt file (Netscape format): it is not text. A Firefox cookie store (cookies.sqlite) is read from its profile instead.</source>
        <translation>%1 不是 cookies.txt 文件（Netscape 格式）：它不是文本。Firefox 的 Cookie 数据库（cookies.sqlite）请从它的配置文件读取。</translation>
    </message>
</context>
<context>
    <name>ProgressReporter</name>
    <message>
        <source>album %1 of %2: %3</source>
        <translation>相册 %1/%2：%3</translation>
    </message>
    <message>
        <source>album %1 of %2: %3 asks a question before it opens; skipped</source>
        <translation>相册 %1/%2：%3 需要回答问题才能打开，已跳过</translation>
    </message>
    <message>
        <source>album %1 of %2: %3 holds no images; skipped</source>
        <translation>相册 %1/%2：%3 没有图片，已跳过</translation>
    </message>
    <message>
        <source>album %1 of %2: %3 holds nothing new; not read again</source>
        <translation>相册 %1/%2：%3 没有新图片，未重新读取</translation>
    </message>
    <message>
        <source>images %1 of %2 (album %3 of %4)</source>
        <translation>图片 %1/%2（相册 %3/%4）</translation>
    </message>
    <message>
        <source>%1/%2 images, album %3 of %4</source>
        <translation>图片 %1/%2，相册 %3/%4</translation>
    </message>
</context>
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Displays help on commandline options.</source>
        <translation>显示命令行选项的帮助。</translation>
    </message>
    <message>
        <source>Displays help including Qt specific options.</source>
        <translation>显示帮助，包括 Qt 特有的选项。</translation>
    </message>
    <message>
        <source>Displays version information.</source>
        <translation>显示版本信息。</translation>
    </message>
</context>
<context>
    <name>Translations</name>
    <message>
        <source>LANGUAGE=%1 in config.ini is not a language of the program (zh_CN or en); the desktop&apos;s language is used.</source>
        <translation>config.ini 中的 LANGUAGE=%1 不是本程序提供的语言（zh_CN 或 en），改用桌面的语言。</translation>
    </message>
</context>
<context>
    <name>UserList</name>
    <message>
        <source>standard input</source>
        <translation>标准输入</translation>
    </message>
    <message>
        <source>%1:%2: not a user ID (ten digits): %3; line skipped</source>
        <translation>%1:%2：不是用户 ID（十位数字）：%3；已跳过该行</translation>
    </message>
    <message>
        <source>Cannot read the list of users %1: %2</source>
        <translation>无法读取用户列表 %1：%2</translation>
    </message>
    <message>
        <source>The list of users %1 is larger than %2 MiB; it is not a list of users.</source>
        <translation>用户列表 %1 大于 %2 MiB，不是用户列表。</translation>
    </message>
    <message>
        <source>%1: %2 lines in all are not user IDs (the first %3 are named above); they were skipped</source>
        <translation>%1：共有 %2 行不是用户 ID（上面列出了前 %3 行），均已跳过</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Try --help.</source>
        <translation>用 --help 查看用法。</translation>
    </message>
    <message>
        <source>Nothing was downloaded.</source>
        <translation>没有下载任何图片。</translation>
    </message>
    <message>
        <source>pavona-weibo-get: Stopping takes too long; keeping what was downloaded and ending now.</source>
        <translation>pavona-weibo-get: 停止用时过长；保留已下载的图片，现在结束。</translation>
    </message>
    <message>
        <source>The save folder %1 (SAVE_DIR in %2) does not exist. Connect its drive or create it, or give another with --save-dir.</source>
        <translation>下载目录 %1（%2 中的 SAVE_DIR）不存在。请连接它所在的驱动器或创建这个目录，或者用 --save-dir 指定另一个目录。</translation>
    </message>
    <message>
        <source>No user ID in %1.</source>
        <translation>%1 中没有用户 ID。</translation>
    </message>
</context>
</TS>

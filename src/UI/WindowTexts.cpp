#include "WindowTexts.h"

#include <QDir>
#include <QStringList>
#include <QUrlQuery>

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString WindowTexts::settingsProblem(const Config::FileProblem &problem)
{
    const QString file = shown(problem.path);
    QString reason;
    switch (problem.kind) {
    case Config::FileProblem::None:
        return QString();
    case Config::FileProblem::UnreadableLines: {
        QStringList numbers;
        for (const int line : problem.lines)
            numbers.append(QString::number(line));
        if (numbers.isEmpty())
            return tr("设置文件 %1 中有无法识别的行，这些行已被忽略，并原样保留在文件中。")
                .arg(file);
        return tr("设置文件 %1 中有无法识别的行（第 %2 行），这些行已被忽略，并原样保留在文件中。")
            .arg(file, numbers.join(tr("、")));
    }
    case Config::FileProblem::NotRegularFile:
        reason = tr("它不是普通文件");
        break;
    case Config::FileProblem::TooLarge:
        reason = tr("文件太大，不是设置文件");
        break;
    case Config::FileProblem::CannotOpen:
        reason = tr("无法打开：%1").arg(problem.detail);
        break;
    case Config::FileProblem::BinaryData:
        reason = tr("其中是二进制数据而不是文本");
        break;
    case Config::FileProblem::StoredValues: {
        QStringList numbers;
        for (const int line : problem.lines)
            numbers.append(QString::number(line));
        reason = tr("第 %1 行是存储的数据，不是本程序的设置").arg(numbers.join(tr("、")));
        break;
    }
    }
    if (problem.keptAs.isEmpty())
        return tr("设置文件 %1 无法读取（%2），也无法移走。本次运行使用默认设置，文件保持原样。")
            .arg(file, reason);
    return tr("设置文件 %1 无法读取（%2），已保留为 %3，并写入了默认设置。")
        .arg(file, reason, shown(problem.keptAs));
}

QString WindowTexts::runLockRefusal(const RunLock &lock)
{
    QStringList parts;
    for (const RunLock::Holder &holder : lock.holders()) {
        QString who;
        if (holder.pid <= 0) {
            who = tr("另一个下载（它的锁文件 %1 无法读取）").arg(shown(holder.lockFile));
        } else {
            const QString program = holder.appName.isEmpty() ? tr("另一个程序") : holder.appName;
            who = holder.hostName.isEmpty() ? tr("%1（进程 %2）").arg(program).arg(holder.pid)
                                            : tr("%1（进程 %2，主机 %3）")
                                                  .arg(program)
                                                  .arg(holder.pid)
                                                  .arg(holder.hostName);
        }
        parts.append(holder.workingFolder
                         ? tr("工作目录 %1 正被 %2 使用").arg(shown(holder.folder), who)
                         : tr("下载目录 %1 正被 %2 使用").arg(shown(holder.folder), who));
    }
    // No other run holds it: something that is no lock file stands where the lock goes, and
    // the lock's own account names the path.
    if (parts.isEmpty())
        return tr("锁文件的位置上放着别的东西，请删除它后再试。") + QLatin1Char('\n') +
               tr("详情：%1").arg(lock.refusal());
    return parts.join(tr("；")) +
           tr("。同一时间只能有一个下载使用同一个工作目录或下载目录，请等它结束后再试。");
}

QString WindowTexts::runLockRefusalLine(const RunLock &lock)
{
    if (lock.holders().isEmpty())
        return tr("<b><font color=red>锁文件无法使用，请删除它后再试</font></b>");
    return tr(
        "<b><font color=red>另一个下载正在使用工作目录或下载目录，请等它结束后再试</font></b>");
}

QString WindowTexts::databaseProblem(const QString &path, bool usable, const QString &details)
{
    const QString text =
        usable ? tr("下载记录数据库 %1 无法使用，已另存一份，并新建了数据库。").arg(shown(path))
               : tr("无法使用下载记录数据库 %1，不能记录下载，因此不能下载。").arg(shown(path));
    return details.isEmpty() ? text : text + QLatin1Char('\n') + tr("详情：%1").arg(details);
}

QString WindowTexts::cannotOpen(const QUrl &url)
{
    if (url.isLocalFile())
        return tr("无法打开文件管理器。请手动打开这个目录：\n%1").arg(shown(url.toLocalFile()));
    if (url.scheme() == QLatin1String("mailto")) {
        const QString subject =
            QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded);
        return tr("无法打开邮件程序。请手动发送邮件到：\n%1\n主题：%2").arg(url.path(), subject);
    }
    return tr("无法打开浏览器。请手动打开这个网址：\n%1").arg(url.toString());
}

QString WindowTexts::saveFolderMissing(const QString &folder)
{
    return tr("下载保存目录不存在：\n%1\n\n如果它在移动硬盘或网络驱动器上，请先连接好再下载；"
              "也可以现在创建这个目录，或者选择另一个目录。")
        .arg(shown(folder));
}

QString WindowTexts::proxyFailure(const ProxyWatch::Failure &failure)
{
    const QString proxy = failure.proxy.toHtmlEscaped();
    const QString source = failure.source.toHtmlEscaped();
    QString text;
    switch (failure.kind) {
    case ProxyWatch::Refused:
        text = tr("代理 %1（%2）拒绝连接").arg(proxy, source);
        break;
    case ProxyWatch::NotFound:
        text = tr("找不到代理 %1（%2）").arg(proxy, source);
        break;
    case ProxyWatch::Closed:
        text = tr("代理 %1（%2）断开了连接").arg(proxy, source);
        break;
    case ProxyWatch::NoAnswer:
        text = tr("代理 %1（%2）没有及时回应").arg(proxy, source);
        break;
    case ProxyWatch::SignInAsked:
        text = tr("代理 %1（%2）要求用户名和密码").arg(proxy, source);
        break;
    case ProxyWatch::Unusable:
        text = tr("%1 设置的代理无法使用：%2").arg(source, proxy);
        break;
    case ProxyWatch::Other:
        text = tr("代理 %1（%2）出错：%3").arg(proxy, source, failure.detail.toHtmlEscaped());
        break;
    }
    return QStringLiteral("<b><font color=red>") + text + QStringLiteral("</font></b>");
}

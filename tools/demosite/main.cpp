// pavona-demo-site: serves a described or generated demo site on loopback until
// it is stopped, for the demo and the benchmarks.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include "DemoSite.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int fail(const QString &message)
{
    const QByteArray bytes = QByteArray("pavona-demo-site: ") + message.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pavona-demo-site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a demo photo site on 127.0.0.1 until stopped."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption siteOption(
        QStringLiteral("site"), QStringLiteral("Site description (JSON)."), QStringLiteral("FILE"));
    const QCommandLineOption generateOption(
        QStringLiteral("generate"), QStringLiteral("Generate a site of USERS:ALBUMS:IMAGES."),
        QStringLiteral("SHAPE"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the generated site."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption manifestOption(
        QStringLiteral("manifest"), QStringLiteral("Write the site's manifest (JSON) to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption signedOutOption(
        QStringLiteral("signed-out"), QStringLiteral("Serve pages for a signed-out visitor."));
    const QCommandLineOption signInOption(
        QStringLiteral("sign-in"),
        QStringLiteral("Serve pages signed in only to a visitor who signed in at /login (account "
                       "demo, password demo)."));
    const QCommandLineOption linksOption(
        QStringLiteral("links"),
        QStringLiteral("How pages write addresses: absolute, root-relative, protocol-relative, "
                       "page-relative or base."),
        QStringLiteral("STYLE"));
    const QCommandLineOption rateOption(
        QStringLiteral("rate"), QStringLiteral("Pace of every connection's bodies (0: no limit)."),
        QStringLiteral("BYTES_PER_S"), QStringLiteral("0"));
    const QCommandLineOption latencyOption(
        QStringLiteral("latency"), QStringLiteral("Wait before the first byte of every answer."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption slowDownOption(
        QStringLiteral("slow-down"),
        QStringLiteral("Answer every path but the manifest with this status (429, 418, 503)."),
        QStringLiteral("STATUS"));
    const QCommandLineOption retryAfterOption(
        QStringLiteral("retry-after"),
        QStringLiteral("With --slow-down: the Retry-After header, in seconds."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption slowDownForOption(
        QStringLiteral("slow-down-for"),
        QStringLiteral("With --slow-down: only during this many milliseconds after the start."),
        QStringLiteral("MS"));
    const QCommandLineOption requestLogOption(
        QStringLiteral("request-log"),
        QStringLiteral("Append every request to FILE as it arrives: milliseconds since the epoch, "
                       "method, target."),
        QStringLiteral("FILE"));
    parser.addOptions({portOption, siteOption, generateOption, seedOption, manifestOption,
                       signedOutOption, signInOption, linksOption, rateOption, latencyOption,
                       slowDownOption, retryAfterOption, slowDownForOption, requestLogOption});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("bad port: ") + parser.value(portOption));
    if (parser.isSet(siteOption) == parser.isSet(generateOption))
        return fail(QStringLiteral("give exactly one of --site FILE and --generate U:A:N"));

    DemoSite site;
    if (parser.isSet(siteOption)) {
        QString error;
        if (!site.loadSiteJson(parser.value(siteOption), &error))
            return fail(error);
    } else {
        GeneratorOptions options;
        if (!SiteGenerator::parseShape(parser.value(generateOption), options))
            return fail(QStringLiteral("bad --generate, expected USERS:ALBUMS:IMAGES"));
        options.seed = parser.value(seedOption).toULongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("bad seed: ") + parser.value(seedOption));
        site.generateSite(options);
    }
    if (parser.isSet(signedOutOption))
        site.setSignedIn(false);
    if (parser.isSet(signInOption))
        site.setSignInRequired(true);
    if (parser.isSet(linksOption)) {
        const auto style = linkStyleFromName(parser.value(linksOption));
        if (!style)
            return fail(QStringLiteral("bad --links: ") + parser.value(linksOption));
        site.setLinkStyle(*style);
    }
    const qint64 rate = parser.value(rateOption).toLongLong(&ok);
    if (!ok || rate < 0)
        return fail(QStringLiteral("bad --rate: ") + parser.value(rateOption));
    const int latency = parser.value(latencyOption).toInt(&ok);
    if (!ok || latency < 0)
        return fail(QStringLiteral("bad --latency: ") + parser.value(latencyOption));
    site.setLineProfile(rate, latency);
    if (parser.isSet(slowDownOption)) {
        const int status = parser.value(slowDownOption).toInt(&ok);
        if (!ok || status < 100 || status > 599)
            return fail(QStringLiteral("bad --slow-down: ") + parser.value(slowDownOption));
        int retryAfter = -1;
        if (parser.isSet(retryAfterOption)) {
            retryAfter = parser.value(retryAfterOption).toInt(&ok);
            if (!ok || retryAfter < 0)
                return fail(QStringLiteral("bad --retry-after: ") + parser.value(retryAfterOption));
        }
        int forMs = -1;
        if (parser.isSet(slowDownForOption)) {
            forMs = parser.value(slowDownForOption).toInt(&ok);
            if (!ok || forMs < 0)
                return fail(QStringLiteral("bad --slow-down-for: ") +
                            parser.value(slowDownForOption));
        }
        site.setSlowDown(status, retryAfter, forMs);
    }
    if (parser.isSet(requestLogOption) && !site.setRequestLog(parser.value(requestLogOption)))
        return fail(QStringLiteral("cannot write ") + parser.value(requestLogOption));
    if (!site.listen(quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:") + QString::number(port));

    if (parser.isSet(manifestOption)) {
        QFile file(parser.value(manifestOption));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(site.manifest().toJson(QJsonDocument::Indented)) < 0)
            return fail(QStringLiteral("cannot write ") + file.fileName());
    }

    // Before the address is out: whoever reads it may stop the site at once.
    quitOnSignals(app);
    const SiteModel model = site.site();
    for (const DemoUser &user : model.users)
        printLine(QStringLiteral("user ") + user.id + QLatin1Char(' ') + user.nickname);
    printLine(QStringLiteral("listening on ") + site.baseUrl());
    std::fflush(stdout);
    return app.exec();
}

#include "SiteGenerator.h"

#include <QSet>
#include <QStringList>

namespace {

class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e5ULL)
    {
        if (m_state == 0)
            m_state = 1;
    }
    quint64 next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ULL;
    }
    qint64 between(qint64 low, qint64 high) // both included
    {
        return high <= low ? low : low + qint64(next() % quint64(high - low + 1));
    }
    template <typename List> const auto &pick(const List &list)
    {
        return list.at(int(next() % quint64(list.size())));
    }

private:
    quint64 m_state;
};

const QStringList &nicknameWords()
{
    static const QStringList words = {QStringLiteral("小鱼"),   QStringLiteral("阿木"),
                                      QStringLiteral("青山"),   QStringLiteral("晴天"),
                                      QStringLiteral("白云"),   QStringLiteral("星河"),
                                      QStringLiteral("北风"),   QStringLiteral("橘子汽水"),
                                      QStringLiteral("南山南"), QStringLiteral("猫与海")};
    return words;
}

const QStringList &albumWords()
{
    static const QStringList words = {QStringLiteral("旅行"),     QStringLiteral("美食"),
                                      QStringLiteral("春天的花"), QStringLiteral("猫咪日常"),
                                      QStringLiteral("毕业"),     QStringLiteral("家乡"),
                                      QStringLiteral("随手拍"),   QStringLiteral("风景"),
                                      QStringLiteral("街头"),     QStringLiteral("朋友们")};
    return words;
}

const QStringList &captionWords()
{
    static const QStringList words = {QStringLiteral("今天天气很好"), QStringLiteral("路边的小店"),
                                      QStringLiteral("夕阳"),         QStringLiteral("海边"),
                                      QStringLiteral("早餐"),         QStringLiteral("雨后"),
                                      QStringLiteral("老街"),         QStringLiteral("合影")};
    return words;
}

} // namespace

SiteModel SiteGenerator::generate(const GeneratorOptions &options)
{
    Random random(options.seed);
    SiteModel site;
    QSet<QString> ids;
    for (int u = 0; u < options.users; ++u) {
        DemoUser user;
        do {
            user.id =
                QString::number(random.between(1, 7)) +
                QStringLiteral("%1").arg(random.between(0, 999999999), 9, 10, QLatin1Char('0'));
        } while (ids.contains(user.id));
        ids.insert(user.id);
        user.nickname = random.pick(nicknameWords()) + QString::number(u + 1);

        for (int a = 0; a < options.albumsPerUser; ++a) {
            DemoAlbum album;
            album.id = a + 1;
            // The number keeps titles, and so album folders, apart.
            album.title = random.pick(albumWords()) + QString::number(a + 1);
            for (int i = 0; i < options.imagesPerAlbum; ++i) {
                DemoImage image;
                const qint64 roll = random.between(0, 99);
                image.format = roll < 80   ? ImageFormat::Jpeg
                               : roll < 95 ? ImageFormat::Png
                                           : ImageFormat::Gif;
                image.byteSize = random.between(options.minBytes, options.maxBytes);
                image.caption = random.pick(captionWords()) + QString::number(i + 1);
                album.images.append(image);
            }
            user.albums.append(album);
        }
        site.users.append(user);
    }
    site.normalize();
    return site;
}

bool SiteGenerator::parseShape(const QString &text, GeneratorOptions &options)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return false;
    int values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toInt(&ok);
        if (!ok || values[i] < 0)
            return false;
    }
    options.users = values[0];
    options.albumsPerUser = values[1];
    options.imagesPerAlbum = values[2];
    return true;
}

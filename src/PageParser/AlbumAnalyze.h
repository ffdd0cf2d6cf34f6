#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "Common/Records.h"
#include "PageParser.h"
#include "PageParser/AlbumContext.h"

// Reads an album's first page: how many images the album states, the URLs of its
// further pages and the images of the first page that were never downloaded (the album
// walk records and numbers them).
class AlbumAnalyze : public PageParser
{
    Q_OBJECT
    Q_DISABLE_COPY(AlbumAnalyze)

public:
    static constexpr int kImagesPerPage = 30;

    explicit AlbumAnalyze(QObject *parent = nullptr);
    ~AlbumAnalyze() override;

    // The album to analyse; its url is set apart (the album's first page).
    void setAlbumContext(const AlbumContext &context) { m_context = context; }
    const AlbumContext &albumContext() const { return m_context; }

    // Appends the URLs of pages 2 to n and the new images of the first page.
    void getResult(QStringList &pages, QVector<RemoteImage> &images) const;
    const QStringList &pageUrls() const { return m_pageUrls; }
    const QVector<RemoteImage> &images() const { return m_images; }
    // What the page states, downloaded images included; -1 when the count cannot be read.
    int imageCount() const { return m_imageCount; }
    int pageCount() const { return m_pageCount; }

    QString Tag() const override;

protected:
    void LoadScript() override;
    void ClearResult() override;
    void StartAction() override;
    bool FinishJsAction() override;
    void TimeoutAction() override;

private:
    AlbumContext m_context;
    QStringList m_pageUrls;
    QVector<RemoteImage> m_images;
    int m_imageCount = 0;
    int m_pageCount = 0;
};

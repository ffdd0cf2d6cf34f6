#pragma once

#include <QString>
#include <QVector>

#include "Common/Records.h"
#include "PageParser.h"
#include "PageParser/AlbumContext.h"

// Reads one further page of an album and keeps the images on it that were never
// downloaded (the album walk records and numbers them, in page order). Three of them read
// pages side by side; each knows its slot number and reports it when it finishes.
class AlbumPageDownload : public PageParser
{
    Q_OBJECT
    Q_DISABLE_COPY(AlbumPageDownload)

public:
    explicit AlbumPageDownload(QObject *parent = nullptr);
    ~AlbumPageDownload() override;

    void setSlotNumber(int number) { m_slotNumber = number; }
    int slotNumber() const { return m_slotNumber; }
    // The album the page belongs to, and the page's running number in it.
    void setAlbumContext(const AlbumContext &context) { m_context = context; }
    const AlbumContext &albumContext() const { return m_context; }
    void setPageIndex(int index) { m_pageIndex = index; }
    int pageIndex() const { return m_pageIndex; }
    // How many photos the album's stated count places on this page (0: none, or the count is
    // not known). A page that shows none of them has not shown what it holds.
    void setExpectedPhotos(int count) { m_expectedPhotos = count; }
    int expectedPhotos() const { return m_expectedPhotos; }

    // The new images of the page, in page order, not numbered yet; valid after
    // finished(int,bool).
    const QVector<RemoteImage> &images() const { return m_images; }

    QString Tag() const override;

signals:
    void finished(int slotNumber, bool result);

protected:
    void LoadScript() override;
    void ClearResult() override;
    void StartAction() override;
    bool FinishJsAction() override;
    void TimeoutAction() override;
    void WaitAction() override;
    void EmitFinish(bool result) override;
    // An album page that shows its count and no photo item for a whole load lists nothing
    // when the count places no photo on it (a page past the album's last image): loading it
    // again would show the same. One the count places photos on is loaded again, and fails
    // once its loads are used up.
    bool ReadAtTimeout() override;

private:
    int m_slotNumber = 0;
    AlbumContext m_context;
    int m_pageIndex = 0;
    int m_expectedPhotos = 0;
    // The load that just timed out showed the page without any photo item.
    bool m_shownEmpty = false;
    QVector<RemoteImage> m_images;
};

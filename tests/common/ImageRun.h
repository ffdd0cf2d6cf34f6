#pragma once

#include <QSignalSpy>
#include <QVector>

#include "Common/Records.h"
#include "Transfer/ImageControl.h"
#include "Transfer/ImageLimits.h"
#include "common/RunTargets.h"

namespace testing {

// The image engine alone, as the album control drives it: the naming and limits of the
// settings, a quick watchdog and retry, and the album's end watched from the start.
class ImageRun final
{
public:
    static constexpr int kWatchdogMs = 40;
    static constexpr int kRetryDelayMs = 20;

    explicit ImageRun(int watchdogMs = kWatchdogMs, int retryDelayMs = kRetryDelayMs)
    {
        prepare(control, watchdogMs, retryDelayMs);
    }

    // The same for a control a test makes itself.
    static void prepare(ImageControl &control, int watchdogMs = kWatchdogMs,
                        int retryDelayMs = kRetryDelayMs)
    {
        control.setLimits(ImageLimits::of(settingsTarget()));
        control.setWatchdogInterval(watchdogMs);
        control.setRetryDelay(retryDelayMs);
    }

    // Queues the images and hands them to the workers.
    void start(const QVector<RemoteImage> &images)
    {
        control.addImages(images);
        control.startGetImage();
    }

    // The album has ended (finishedImage), now or within timeoutMs.
    bool finishes(int timeoutMs) { return !finished.isEmpty() || finished.wait(timeoutMs); }

    ImageControl control;
    QSignalSpy finished{&control, &ImageControl::finishedImage};
};

} // namespace testing

/*
 * Carries report lines from the threads that print them to the host's text callback, which runs
 * only on the thread that opened the channel. While the channel is open, its sink queues each line
 * under the lock; on the host's thread it then drains the queue, so older worker lines go out
 * before the new one.
 */
#include "component/enclosureflash/host_interface/report_channel.h"

#include "component/enclosureflash/component_log.h"
#include "platform/wide_text.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Channel {
    std::mutex lock;
    Framework::HostTextCallback callback = nullptr;
    std::thread::id hostThread;
    std::deque<std::string> queued;
};

Channel& TheChannel() {
    static Channel channel;
    return channel;
}

void Deliver(Framework::HostTextCallback callback, const std::string& line) {
    std::u16string wide = Platform::WidenText(line);
    callback(u"%s", wide.c_str());
}

void QueueOrDeliver(const std::string& line) {
    Channel& channel = TheChannel();
    {
        std::lock_guard<std::mutex> guard(channel.lock);
        if (channel.callback == nullptr) {
            return;
        }
        channel.queued.push_back(line);
        if (std::this_thread::get_id() != channel.hostThread) {
            return;
        }
    }
    // The guard's scope has ended by here: the mutex is not recursive, and the drain takes it
    // again.
    DeliverQueuedReportLines();
}

} // namespace

void OpenReportChannel(Framework::HostTextCallback callback) {
    Channel& channel = TheChannel();
    {
        std::lock_guard<std::mutex> guard(channel.lock);
        channel.callback = callback;
        channel.hostThread = std::this_thread::get_id();
        // Lines left from an earlier opening must not reach the new callback.
        channel.queued.clear();
    }
    if (callback != nullptr) {
        SetReportSink(&QueueOrDeliver, &DeliverQueuedReportLines);
    } else {
        SetReportSink(nullptr);
    }
}

void CloseReportChannel() {
    // Draining comes first because it needs the callback still set. On a thread other than the
    // host's it hands over nothing, and the clear below drops what is queued.
    DeliverQueuedReportLines();
    SetReportSink(nullptr);
    std::lock_guard<std::mutex> guard(TheChannel().lock);
    TheChannel().callback = nullptr;
    TheChannel().queued.clear();
}

void DeliverQueuedReportLines() {
    Channel& channel = TheChannel();
    for (;;) {
        Framework::HostTextCallback callback;
        std::string line;
        {
            std::lock_guard<std::mutex> guard(channel.lock);
            if (channel.callback == nullptr || channel.queued.empty() ||
                std::this_thread::get_id() != channel.hostThread) {
                return;
            }
            callback = channel.callback;
            line = std::move(channel.queued.front());
            channel.queued.pop_front();
        }
        Deliver(callback, line); // outside the lock: the host may print anything
    }
}

// A subscriber that keeps every event it receives and lets a test wait,
// without a time limit, until a number of events has arrived.
#pragma once

#include "core/attributes/attribute_source.h"
#include "core/constants/names.h"
#include "core/events/event_source.h"
#include "platform/threads/virtual_scheduler.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace CoreTest {

class EventRecorder : public EventSubscriber {
public:
    void Notify(Core::AttributeSource& event) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
        arrived_.notify_all();
    }

    // Blocks until at least count events have arrived (blocked for the
    // virtual clock meanwhile: the poller waits on it).
    void WaitFor(std::size_t count) {
        const Platform::VirtualScheduler::WaitingOutside outside;
        std::unique_lock<std::mutex> guard(mutex_);
        arrived_.wait(guard, [&] { return events_.size() >= count; });
    }

    std::vector<Core::AttributeSource> Events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    // One line per event: "NEW W:b", "DELETED W:b", "CHANGED W:a ATTR_NAME_X".
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const Core::AttributeSource& event : Events()) {
            lines.push_back(Line(event));
        }
        return lines;
    }

    static std::string Line(const Core::AttributeSource& event) {
        std::string qualifier = event.GetAttributeText(ATTR_NAME_EVENT_QUALIFIER);
        const std::string prefix = "ATTR_VALUE_EVENT_QUALIFIER_";
        if (qualifier.compare(0, prefix.size(), prefix) == 0) {
            qualifier = qualifier.substr(prefix.size());
            qualifier = qualifier.substr(0, qualifier.find('_'));
        }
        std::string line = qualifier + " " + event.GetAttributeText(ATTR_NAME_UNIQUE_ID);
        if (event.HasAttribute(ATTR_NAME_ATTR_NAME)) {
            line += " " + event.GetAttributeText(ATTR_NAME_ATTR_NAME);
        }
        return line;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Core::AttributeSource> events_;
};

} // namespace CoreTest

// Creators of event sources, registered by name at library start-up.
#pragma once

namespace Core {
class EventSource;
}

class EventSourceCreatorBase {
public:
    virtual ~EventSourceCreatorBase() = default;
    // A newly allocated event source that the caller owns.
    virtual Core::EventSource* Create() = 0;
};

template <class T> class EventSourceCreator : public EventSourceCreatorBase {
public:
    Core::EventSource* Create() override { return new T(); }
};

#include "component/enclosureflash/engine/enclosures/flash_worker.h"

#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/component_log.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/engine/run_interrupt.h"
#include "platform/devices/handle.h"
#include "platform/threads/message_pump.h"
#include "platform/threads/thread.h"

#include <memory>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kWaitSlice = 250;

// "%-16s": blanks added up to 16 characters, a longer name kept whole.
std::string PaddedTag(const std::string& name) {
    return name.size() < 16 ? name + std::string(16 - name.size(), ' ') : name;
}

// Set by RunFlashWorker when it gave up waiting for a worker.
bool flashWorkerGivenUp = false;

} // namespace

bool FlashWorkerGivenUp() {
    return flashWorkerGivenUp;
}

void SetFlashWorkerGivenUp(bool givenUp) {
    flashWorkerGivenUp = givenUp;
}

bool WaitForFlashThread(Platform::HANDLE& thread, Platform::DWORD milliseconds, bool* signalled) {
    if (signalled != nullptr) {
        *signalled = false;
    }
    if (thread == nullptr) {
        if (signalled != nullptr) {
            *signalled = true;
        }
        return true;
    }
    Platform::DWORD outcome = Platform::WaitForSingleObject(thread, milliseconds);
    if (outcome == Platform::WAIT_OBJECT_0) {
        Platform::CloseHandle(thread);
        thread = nullptr;
        if (signalled != nullptr) {
            *signalled = true;
        }
        return true;
    }
    return outcome != Platform::WAIT_TIMEOUT;
}

bool PumpWindowMessages() {
    if (Platform::GetQueueStatus(Platform::QS_PAINT | Platform::QS_TIMER) == 0) {
        return true;
    }
    bool quit = false;
    Platform::MSG message;
    while (Platform::PeekMessageW(&message, nullptr, 0, 0, Platform::PM_REMOVE)) {
        if (message.message == Platform::WM_QUIT) {
            quit = true;
        }
        Platform::TranslateMessage(&message);
        Platform::DispatchMessageW(&message);
    }
    return !quit;
}

unsigned FlashThreadStart(void* parameters) {
    auto* handed = static_cast<std::shared_ptr<FlashThreadParams>*>(parameters);
    std::shared_ptr<FlashThreadParams> block = *handed;
    delete handed;
    block->taken = true;
    Common::shared_ptr<Core::Device> controller = block->controller; // the worker's own share
    Operations::FlashStopScope scope(&block->stop);
    SepFlashRequest request;
    request.expected = block->expected;
    request.processorCount = block->processorCount;
    FlashThreadParams* own = block.get(); // held by `block` for the whole call
    request.onRequested = [own] { own->requested = true; };
    block->flash = FlashSEP(controller, block->tag, request);
    block->ended = true;
    return 0;
}

FlashWorkerEnd RunFlashWorker(const Common::shared_ptr<Core::Device>& controller,
                              const std::string& name, std::vector<FlashedProcessor> expected) {
    ComponentLog& log = GetComponentLog();
    FlashWorkerEnd end;
    const int32_t count = static_cast<int32_t>(expected.size());
    // The budget in milliseconds, in 64 bits.
    int64_t budget = static_cast<int64_t>(static_cast<uint32_t>(gblFlashTimeout)) * count * 1000;
    std::shared_ptr<FlashThreadParams> block;
    std::shared_ptr<FlashThreadParams>* handed = nullptr;
    try {
        block = std::make_shared<FlashThreadParams>();
        handed = new std::shared_ptr<FlashThreadParams>(block);
    } catch (const std::bad_alloc&) {
        PrintToVerboseLog(log,
                          "Could not allocate memory for thread function parameters for "
                          "device: %s\n",
                          name.c_str());
        return end;
    }
    block->controller = controller;
    block->stop.FollowInterrupts();
    block->tag = PaddedTag(name);
    block->expected = std::move(expected);
    block->processorCount = count;
    Platform::DWORD threadId = 0;
    Platform::HANDLE thread = Platform::BeginThread(FlashThreadStart, handed, &threadId);
    if (thread == nullptr) {
        delete handed;
        PrintToLog(log, "Could not create seperate thread of backend flashing of device: %s\n",
                   name.c_str());
        return end;
    }
    PrintToLog(log, "Thread[%d] is created for backend falshing of device: %s\n",
               static_cast<int>(threadId), name.c_str());

    bool ended = false;
    bool signalled = false;
    while (budget > 0) {
        const uint32_t slice = budget < kWaitSlice ? static_cast<uint32_t>(budget) : kWaitSlice;
        if (WaitForFlashThread(thread, slice, &signalled)) {
            ended = true;
            break;
        }
        PumpWindowMessages();
        DeliverReportLines(); // the worker's report lines, on this thread
        if (NoticeInterrupt()) {
            block->stop.Request(); // the processor downloading finishes
        }
        budget -= slice;
    }
    bool forced = false;
    bool givenUp = false;
    if (!ended && !WaitForFlashThread(thread, kWaitSlice, &signalled)) {
        // Out of budget: never terminate the worker (it may be writing a
        // processor, holding library locks). Ask it to stop before its
        // next processor and wait on, pumping, until it has ended; once
        // the run is interrupted as well, a worker still running after
        // one more slice is given up: it cannot end (it waits on
        // something that never comes), and the run must still end.
        PrintToLog(log, "Forcing the device: %s thread flash to terminate\n", name.c_str());
        Outcome::ProductForced(name);
        block->stop.Request();
        forced = true;
        while (!WaitForFlashThread(thread, kWaitSlice, &signalled)) {
            PumpWindowMessages();
            DeliverReportLines();
            if (NoticeInterrupt()) {
                givenUp = true;
                break;
            }
        }
    }
    if (signalled && !block->taken) {
        // The thread ended without running its work (no memory at its
        // start): the pointer it was handed is still this thread's.
        delete handed;
    }
    if (signalled) {
        end.road = FlashWorkerEnd::Road::Ended;
        end.outcome = block->flash.code;
        end.performed = block->flash.performed;
        end.unflashed = block->flash.unflashed;
        // The worker ended without a known end (its work ended by an
        // exception) after it requested the flash: its images may have
        // gone out, so its processors are not left by an interrupt.
        end.endUnknown = block->requested && !block->ended;
    } else if (givenUp) {
        // Left running with its share of the block; nothing of it is
        // read. It may have sent images, and may still hold the tree's
        // lock: the run reads no device from here on.
        end.road = FlashWorkerEnd::Road::GivenUp;
        PrintToLog(log,
                   "The flash thread of %s has not ended after its time budget and the "
                   "interrupt: the run stops without it\n",
                   name.c_str());
        SetFlashWorkerGivenUp(true);
        // It stops at its next wait, and runs nothing of the library
        // after it: neither the rest of the run nor the exit or an
        // unload then meets it using what they change or destroy.
        if (!Platform::GiveUpThread(thread)) {
            PrintToLog(log, "The flash thread of %s has not stopped at a wait: it is left running\n",
                       name.c_str());
        }
        Platform::CloseHandle(thread);
    } else {
        // The wait failed: the worker may still run and keeps its share
        // of the block; nothing of it is read.
        end.road = FlashWorkerEnd::Road::WaitFailed;
        PrintToVerboseLog(log, "The wait for the flash thread of %s failed\n", name.c_str());
        Platform::CloseHandle(thread);
    }
    if (forced) {
        end.outcome = EngineResult::ConfigurationError;
    }
    return end;
}

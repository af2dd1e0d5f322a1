// What the Linux back end does to the kernel's sg nodes: open one, ask which
// device it is, send it one SG_IO request (the sg v3 header of
// <scsi/sg.h>), ask whether its device is still there, close it. The real
// transport makes the system calls; the tests put their own in its place
// (platform/linux/linux_testing.h).
#pragma once

#include <memory>
#include <string>

#include <scsi/sg.h>

namespace Platform {
namespace Linux {

class SgTransport {
public:
    virtual ~SgTransport() = default;
    // Opens the node read and write: a descriptor, or -1 with the errno
    // value in `error`.
    virtual int Open(const std::string& path, int& error) = 0;
    // Which device the open node is (SG_GET_SCSI_ID): 0, or the errno value
    // of the ioctl (ENOTTY: no sg node).
    virtual int Identify(int descriptor, struct sg_scsi_id& device) = 0;
    // One SG_IO request: 0, or the errno value of the ioctl. The real one
    // holds the run's stop signals off the calling thread meanwhile, so that
    // no interrupt sends a command twice.
    virtual int SendSgIo(int descriptor, sg_io_hdr_t& header) = 0;
    // Whether the open node's device is still there: the sg driver reports a
    // hang-up on a node whose device is being or has been taken away. Asks
    // without waiting.
    virtual bool Attached(int descriptor) = 0;
    virtual void Close(int descriptor) = 0;
};

// The transport in use: the tests' when they set one, else the real one.
std::shared_ptr<SgTransport> CurrentSgTransport();

// What the real transport does, on its own for the tests' transports to do
// the same on descriptors of their own (the SG_IO itself goes with the stop
// signals held, StopSignalsHeld, platform/process/interrupts.h).
//
// Whether an open node's device is still there: poll, without waiting,
// shows no hang-up (the sg driver's answer on a node whose device is being
// or has been taken away), no error and no invalid descriptor.
bool NodeStillAttached(int descriptor);

} // namespace Linux
} // namespace Platform

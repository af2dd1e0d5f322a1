#include "platform/linux/sg_transport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/linux_testing.h"
#include "platform/process/interrupts.h"
#include "platform/process/process_objects.h"

namespace Platform {
namespace Linux {

namespace {

class KernelTransport : public SgTransport {
public:
    int Open(const std::string& path, int& error) override {
        // Never through a link, and only a character device: an sg node.
        int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            error = errno;
            return -1;
        }
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
            ::close(descriptor);
            error = ENODEV;
            return -1;
        }
        return descriptor;
    }

    int Identify(int descriptor, struct sg_scsi_id& device) override {
        return ::ioctl(descriptor, SG_GET_SCSI_ID, &device) == 0 ? 0 : errno;
    }

    // The run's stop signals are held off this thread while the command is
    // in the kernel: the sg driver answers a signal during SG_IO by leaving
    // the command running, and as the run's handlers restart interrupted
    // calls, the same command would go to the device a second time. They
    // reach another thread, or this one once the device answered.
    int SendSgIo(int descriptor, sg_io_hdr_t& header) override {
        const StopSignalsHeld held;
        return ::ioctl(descriptor, SG_IO, &header) == 0 ? 0 : errno;
    }

    bool Attached(int descriptor) override { return NodeStillAttached(descriptor); }

    void Close(int descriptor) override { ::close(descriptor); }
};

struct TransportSetting {
    std::mutex lock;
    std::shared_ptr<SgTransport> transport; // null: the kernel's
};

TransportSetting& TheSetting() {
    static TransportSetting* setting = MakeProcessObject<TransportSetting>();
    return *setting;
}

} // namespace

bool NodeStillAttached(int descriptor) {
    struct pollfd node = {descriptor, 0, 0};
    int ready;
    do {
        ready = ::poll(&node, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0 || (ready == 1 && (node.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0);
}

std::shared_ptr<SgTransport> CurrentSgTransport() {
    static std::shared_ptr<SgTransport>* kernel =
        MakeProcessObject<std::shared_ptr<SgTransport>>(std::make_shared<KernelTransport>());
    std::lock_guard<std::mutex> guard(TheSetting().lock);
    return TheSetting().transport ? TheSetting().transport : *kernel;
}

void SetSgTransportForTesting(std::shared_ptr<SgTransport> transport) {
    std::lock_guard<std::mutex> guard(TheSetting().lock);
    TheSetting().transport = std::move(transport);
}

} // namespace Linux
} // namespace Platform

#include "platform/linux/sg_transport.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/linux_testing.h"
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

    int SendSgIo(int descriptor, sg_io_hdr_t& header) override {
        return ::ioctl(descriptor, SG_IO, &header) == 0 ? 0 : errno;
    }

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

// The in-process bus: every transport of the process on the same bus name
// meets the others there; subjects are matched as on NATS, in the service's
// namespace. The sender's thread copies each message for each listener.
#include "rv/Bus.h"
#include "rv/Subject.h"

#include <algorithm>
#include <map>
#include <vector>

namespace rv::detail {

namespace {

struct InProcessBus {
    struct Interest {
        std::string pattern; // bus subject
        std::shared_ptr<ListenerCore> listener;
        std::string service;
    };
    std::mutex lock;
    std::vector<std::shared_ptr<Interest>> interests;
};

// Buses by name while any transport uses them. Never destroyed: transports
// may outlive static destruction in a host that exits with them open.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<InProcessBus>> buses;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

class InProcessSubscription final : public Subscription {
public:
    InProcessSubscription(std::shared_ptr<InProcessBus> bus,
                          std::shared_ptr<InProcessBus::Interest> interest)
        : m_bus(std::move(bus)), m_interest(std::move(interest)) {}
    ~InProcessSubscription() override { Close(); }
    void Close() override {
        if (!m_interest) return;
        std::lock_guard lock(m_bus->lock);
        std::erase(m_bus->interests, m_interest);
        m_interest.reset();
    }

private:
    std::shared_ptr<InProcessBus> m_bus;
    std::shared_ptr<InProcessBus::Interest> m_interest;
};

class InProcessBackend final : public Backend {
public:
    InProcessBackend(std::shared_ptr<InProcessBus> bus, std::string service)
        : Backend(std::move(service)), m_bus(std::move(bus)) {}

    void Publish(std::string_view subject, std::span<const uint8_t> image) override {
        if (IsClosed()) throw Error(Status::InvalidObject, "transport destroyed");
        const std::string& busSubject = BusSubjectOf(subject);
        std::lock_guard lock(m_bus->lock);
        for (const auto& interest : m_bus->interests)
            if (SubjectMatches(interest->pattern, busSubject))
                interest->listener->Deliver(subject, image);
    }

    std::unique_ptr<Subscription> Subscribe(std::string_view subject,
                                            std::shared_ptr<ListenerCore> listener) override {
        if (IsClosed()) throw Error(Status::InvalidObject, "transport destroyed");
        auto interest = std::make_shared<InProcessBus::Interest>(InProcessBus::Interest{
            BusSubject(m_sService, subject), std::move(listener), m_sService});
        {
            std::lock_guard lock(m_bus->lock);
            m_bus->interests.push_back(interest);
        }
        return std::make_unique<InProcessSubscription>(m_bus, std::move(interest));
    }

    void Close() override { m_bClosed = true; }

private:
    std::shared_ptr<InProcessBus> m_bus;
};

} // namespace

std::shared_ptr<Backend> JoinInProcess(const DaemonAddress& daemon, std::string service) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.lock);
    std::shared_ptr<InProcessBus> bus = registry.buses[daemon.name].lock();
    if (!bus) {
        bus = std::make_shared<InProcessBus>();
        registry.buses[daemon.name] = bus;
    }
    std::erase_if(registry.buses, [](const auto& entry) { return entry.second.expired(); });
    return std::make_shared<InProcessBackend>(std::move(bus), std::move(service));
}

} // namespace rv::detail

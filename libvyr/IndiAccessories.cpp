// SPDX-License-Identifier: GPL-3.0-or-later
// Filter wheels and focusers on an INDI server, on the standard properties: FILTER_SLOT and
// FILTER_NAME; ABS_FOCUS_POSITION, REL_FOCUS_POSITION with FOCUS_MOTION, FOCUS_TEMPERATURE.
#include <libindi/basedevice.h>

#include <cmath>
#include <cstdint>

#include "libvyr/CallLog.h"
#include "libvyr/IndiCamera.h"
#include "libvyr/IndiClient.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

using Clock = IndiClient::Clock;

// What a wheel and a focuser share: the lock, the connection, and moves under way. A move
// counts from the moment it is sent until the device reports on it, since the server's first
// answer may take a while over a slow link.
template <class Base>
class IndiAccessory : public Base {
  public:
    // Several accessories and cameras on one server can share the same client.
    IndiAccessory(std::shared_ptr<IndiClient> client, std::string device)
        : client_(std::move(client)), device_(std::move(device)) {}

    std::mutex& Mutex() override { return mutex_; }
    // Only the flag is set; these devices have no waits of their own to end.
    void Close() override { closed_ = true; }
    bool Closed() const override { return closed_; }

  protected:
    int Alive() {
        return client_->Lost() ? Fail(VYR_ERROR_DEVICE, "connection to the INDI server lost") : 0;
    }
    // The property's copy, or one with found false.
    struct Snapshot {
        bool found = false;
        IndiProperty property;
    };
    // The property is copied out inside the client's Read, so the caller works on a value that
    // later server updates do not change.
    Snapshot Read(const char* property) {
        return client_->Read([&](const IndiDevices& devices) {
            Snapshot s;
            auto d = devices.find(device_);
            const IndiProperty* p = d == devices.end() ? nullptr : d->second.Find(property);
            if (p) s = {true, *p};
            return s;
        });
    }
    static double Number(const Snapshot& s, const char* element, IndiNumber* limits = nullptr) {
        auto it = s.property.numbers.find(element);
        // When the element is missing, the result is 0 and limits is left as it was.
        if (it == s.property.numbers.end()) return 0;
        if (limits) *limits = it->second;
        return it->second.value;
    }
    // Stamped after the command is sent; Moving() compares it with the property's last update.
    void Sent() { sent_ = Clock::now(); }
    bool Moving(const Snapshot& s) const {
        if (s.property.state == IPS_BUSY) return true;
        // A device whose answer is lost counts as moving only until the client's timeout has
        // passed since the send. With a 10 s timeout, a move sent 3 s ago with no update since
        // reads as moving; after 10 s it reads as stopped.
        return sent_ > s.property.updated &&
               Clock::now() - sent_ < Seconds(client_->TimeoutSeconds());
    }

    std::shared_ptr<IndiClient> client_;
    const std::string device_;

  private:
    std::mutex mutex_;
    bool closed_ = false;
    Clock::time_point sent_{};
};

class IndiWheel : public IndiAccessory<WheelDevice> {
  public:
    using IndiAccessory::IndiAccessory;

    int ReadSlotCount(int* count) override {
        if (int r = Alive()) return r;
        IndiNumber slot;
        // If the property or element is missing, slot stays as constructed. With a max of 5 the
        // count is 5; with max below 1 and seven names, it is 7.
        Number(Read("FILTER_SLOT"), "FILTER_SLOT_VALUE", &slot);
        *count = slot.max >= 1 ? int(slot.max) : int(Read("FILTER_NAME").property.texts.size());
        return *count >= 1 ? 0 : Fail(VYR_ERROR_DEVICE, "the wheel reports no slots");
    }
    int ReadSlotName(int slot, std::string& name) override {
        if (int r = CheckSlot(slot)) return r;
        const Snapshot names = Read("FILTER_NAME");
        auto it = names.property.texts.find("FILTER_SLOT_NAME_" + std::to_string(slot));
        // A slot without a name reads as "Filter 3" for slot 3.
        name = it != names.property.texts.end() ? it->second : "Filter " + std::to_string(slot);
        return 0;
    }
    int MoveToSlot(int slot) override {
        if (int r = CheckSlot(slot)) return r;
        client_->SendNumbers(device_, "FILTER_SLOT", {{"FILTER_SLOT_VALUE", slot}});
        // Stamped after sending, so ReadSlot reports moving until the wheel's next update.
        Sent();
        return 0;
    }
    int ReadSlot(int* slot, int* moving) override {
        if (int r = Alive()) return r;
        const Snapshot s = Read("FILTER_SLOT");
        // The slot is rounded to the nearest integer, because INDI numbers are doubles.
        if (!s.found) return Fail(VYR_ERROR_DEVICE, "the wheel reports no slot");
        *slot = int(std::lround(Number(s, "FILTER_SLOT_VALUE")));
        *moving = Moving(s);
        return 0;
    }

  private:
    int CheckSlot(int slot) {
        int count = 0;
        // Asks for the count on every call, which also fails when the server connection is lost.
        if (int r = ReadSlotCount(&count)) return r;
        return slot < 1 || slot > count ? Fail(VYR_ERROR_ARGUMENT, "no such slot") : 0;
    }
};

class IndiFocuser : public IndiAccessory<FocuserDevice> {
  public:
    using IndiAccessory::IndiAccessory;

    int ReadLimits(int* minimum, int* maximum) override {
        IndiNumber n;
        // Ceiling and floor keep the reported limits inside the driver's range: a minimum of 0.5
        // gives 1 and a maximum of 999.7 gives 999.
        if (int r = Absolute(&n)) return r;
        *minimum = int(std::ceil(n.min));
        *maximum = int(std::floor(n.max));
        return 0;
    }
    int ReadPosition(int* position, int* moving) override {
        IndiNumber n;
        // Either property counts, since a move may have gone out on either of them.
        if (int r = Absolute(&n)) return r;
        *position = int(std::lround(n.value));
        *moving = Moving(Read("ABS_FOCUS_POSITION")) || Moving(Read("REL_FOCUS_POSITION"));
        return 0;
    }
    int MoveTo(int position) override {
        IndiNumber n;
        if (int r = Absolute(&n)) return r;
        // The position is compared with the driver's double limits, so a fractional limit refuses
        // a position just outside it.
        if (position < n.min || position > n.max)
            return Fail(VYR_ERROR_ARGUMENT, "position outside the focuser's limits");
        client_->SendNumbers(device_, "ABS_FOCUS_POSITION",
                             {{"FOCUS_ABSOLUTE_POSITION", double(position)}});
        Sent();
        return 0;
    }
    int MoveBy(int steps) override {
        if (int r = Alive()) return r;
        IndiNumber n;
        // A focuser without absolute positioning still moves relatively. It then skips the limit
        // check, because no position is known.
        const bool absolute = Absolute(&n) == 0;
        // With position 100, minimum 0 and steps -150, the target -50 is refused before anything
        // is sent.
        if (absolute && (n.value + steps < n.min || n.value + steps > n.max))
            return Fail(VYR_ERROR_ARGUMENT, "move beyond the focuser's limits");
        const Snapshot relative = Read("REL_FOCUS_POSITION");
        if (!relative.found) {
            if (!absolute) return Fail(VYR_ERROR_UNSUPPORTED, "the focuser cannot move");
            // Without a relative property, the move becomes an absolute one from the rounded
            // current position.
            return MoveTo(int(std::lround(n.value)) + steps);
        }
        IndiNumber range;
        Number(relative, "FOCUS_RELATIVE_POSITION", &range);
        const double distance = std::abs(double(steps));
        // The check applies only when the driver gives a real range, and it compares the unsigned
        // distance with the range's maximum.
        if (range.max > range.min && distance > range.max)
            return Fail(VYR_ERROR_ARGUMENT, "move longer than the focuser's longest");
        // The direction is set before the distance, since the distance sent is always positive.
        if (Read("FOCUS_MOTION").found)
            client_->SendSwitch(device_, "FOCUS_MOTION",
                                steps < 0 ? "FOCUS_INWARD" : "FOCUS_OUTWARD");
        client_->SendNumbers(device_, "REL_FOCUS_POSITION",
                             {{"FOCUS_RELATIVE_POSITION", distance}});
        Sent();
        return 0;
    }
    int MeasureTemperature(double* value) override {
        if (int r = Alive()) return r;
        const Snapshot s = Read("FOCUS_TEMPERATURE");
        // The value is rounded to hundredths of a degree.
        if (!s.found) return Fail(VYR_ERROR_UNSUPPORTED, "focuser has no temperature sensor");
        *value = std::round(Number(s, "TEMPERATURE") * 100.0) / 100.0;
        return 0;
    }

  private:
    // The absolute position and its limits; VYR_ERROR_UNSUPPORTED for a focuser that moves
    // relatively only.
    int Absolute(IndiNumber* n) {
        // The property's limits come with the value, so callers get min, max and value from one
        // snapshot.
        if (int r = Alive()) return r;
        const Snapshot s = Read("ABS_FOCUS_POSITION");
        if (!s.found) return Fail(VYR_ERROR_UNSUPPORTED, "the focuser reports no position");
        Number(s, "FOCUS_ABSOLUTE_POSITION", n);
        return 0;
    }
};

}  // namespace

int IndiBackend::OpenWheel(const std::string& name, std::unique_ptr<WheelDevice>& out) {
    int failure = 0;
    std::shared_ptr<IndiClient> client = ClientFor(failure);
    if (failure) return failure;
    // Connection waits until FILTER_SLOT is described, so the first slot query has something to
    // read.
    if (int r = ConnectIndiDevice(*client, name, INDI::BaseDevice::FILTER_INTERFACE,
                                  [](const IndiDevice& d) { return d.Find("FILTER_SLOT"); }))
        return r;
    out = std::make_unique<IndiWheel>(client, name);
    return 0;
}

int IndiBackend::OpenFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out) {
    int failure = 0;
    std::shared_ptr<IndiClient> client = ClientFor(failure);
    if (failure) return failure;
    if (int r = ConnectIndiDevice(
            *client, name, INDI::BaseDevice::FOCUSER_INTERFACE, [](const IndiDevice& d) {
                // A focuser is usable with either kind of positioning; the calls above choose
                // between them.
                return d.Find("ABS_FOCUS_POSITION") || d.Find("REL_FOCUS_POSITION");
            }))
        return r;
    out = std::make_unique<IndiFocuser>(client, name);
    return 0;
}

}  // namespace vyrsim
